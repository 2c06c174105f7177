#pragma once
// The task engine's own texts for the user, and its timeline lines.

#include <string_view>

namespace kovra {

// A task that belongs to another account (or to the signed-out device).
inline constexpr std::string_view OWNER_MISMATCH_MESSAGE = "请登录创建此任务的 Kovra 账号后继续";
// A download stopped for later (shut-down, restart) that continues from its
// partial files.
inline constexpr std::string_view UNFINISHED_DOWNLOAD_MESSAGE = "上次下载未完成，处理保存空间后可继续下载";
// A task restored after a restart whose analysis had been failing.
inline constexpr std::string_view INTERRUPTED_RECOVERY_MESSAGE = "上次处理因网络或云端故障中断，已暂停自动恢复；可继续处理";
// A task stopped at shut-down while it waited out server maintenance.
inline constexpr std::string_view MAINTENANCE_PAUSED_MESSAGE = "云端服务恢复等待已暂停；下次打开后可继续处理";

// The title of a task rebuilt from its recovery record alone.
inline constexpr std::string_view RESTORED_TASK_TITLE = "AI智能素材";

// Timeline lines.
inline constexpr std::string_view RESUMING_DOWNLOAD_LINE = "正在恢复下载";
inline constexpr std::string_view ANALYSIS_WAIT_PAUSED_LINE = "解析等待已暂停";
inline constexpr std::string_view DOWNLOAD_PAUSED_LINE = "下载已暂停";
inline constexpr std::string_view WAITING_FOR_ANALYSIS_LINE = "等待解析";
inline constexpr std::string_view TASK_CANCELLED_LINE = "任务已取消";

}  // namespace kovra
