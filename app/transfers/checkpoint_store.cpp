#include "app/transfers/checkpoint_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_file.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/file_finalizer.h"
#include "app/transfers/path_forms.h"

namespace kovra::transfers {
namespace {

std::string task_stem(std::string_view task_id) { return std::string(task_id) + "_video"; }

bool ends_with(std::string_view value, std::string_view end) {
  return value.size() >= end.size() && value.substr(value.size() - end.size()) == end;
}

bool is_checkpoint_extension(std::string_view extension) {
  return std::find(CHECKPOINT_EXTENSIONS.begin(), CHECKPOINT_EXTENSIONS.end(), extension) !=
         CHECKPOINT_EXTENSIONS.end();
}

// Entry names of the folder, in listing order; nothing when it cannot be listed.
std::vector<std::string> list_entries(const PinnedDirectory& folder) {
  std::vector<std::string> names;
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return names;
}

// "<task stem>_*.part" whose name before ".part" ends in a checkpoint extension.
bool is_derived_partial_name(std::string_view name, std::string_view stem) {
  if (name.size() < stem.size() + 1 + PARTIAL_SUFFIX.size() || name.substr(0, stem.size()) != stem ||
      name[stem.size()] != '_' || !ends_with(name, PARTIAL_SUFFIX)) {
    return false;
  }
  const std::string_view base = name.substr(0, name.size() - PARTIAL_SUFFIX.size());
  return is_checkpoint_extension(name_extension(std::string(base)));
}

// Removes the record temporaries that a crash while writing a record left
// in the folder, for the partials that `owned` names. Only this engine's own
// temporary names, only single-link regular files; a link of that name goes
// unfollowed and stays. Reports no file error: a leftover is only clutter.
template <typename Owned>
void remove_record_temporaries(const PinnedDirectory& folder, Owned&& owned) {
  for (const std::string& name : list_entries(folder)) {
    const auto partial = record_temporary_partial(name);
    if (!partial || !owned(*partial)) continue;
    try {
      const auto status = folder.entry_status(name);
      if (!status) continue;
      require_regular_checkpoint(*status);
      ::unlinkat(folder.fd(), name.c_str(), 0);
    } catch (const posix::FileError&) {
      // Not a file of ours after all.
    }
  }
}

// Removes the record of the checkpoint `name` when its partial is gone and a
// regular file holds the name itself: a kill between the publication and the
// record's removal leaves such a record, which no later download would
// clear. Only a single-link regular file goes; reports no file error.
void remove_published_record(const PinnedDirectory& folder, const std::string& name) {
  const std::string record = name + std::string(PARTIAL_SUFFIX) + std::string(RECORD_SUFFIX);
  try {
    const auto record_status = folder.entry_status(record);
    if (!record_status) return;
    const auto published = folder.entry_status(name);
    if (!published || !S_ISREG(published->mode)) return;
    require_regular_checkpoint(*record_status);
    ::unlinkat(folder.fd(), record.c_str(), 0);
  } catch (const posix::FileError&) {
    // Not a record of ours after all: it stays.
  }
}

void remove_partial_and_record(const std::filesystem::path& partial) {
  safe_unlink_checkpoint(partial);
  safe_unlink_checkpoint(validator_path(partial));
  const std::string partial_name = written_name(partial);
  with_pinned_checkpoint_directory(written_parent(partial), [&](PinnedDirectory& folder) {
    remove_record_temporaries(folder, [&](const std::string& owner) { return owner == partial_name; });
  });
}

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& checkpoint_destination) {
  return std::filesystem::path(checkpoint_destination.native() + std::string(PARTIAL_SUFFIX));
}

std::optional<std::filesystem::path> find_checkpoint(const std::filesystem::path& output_dir, std::string_view stem) {
  return with_pinned_checkpoint_directory(output_dir, [&](PinnedDirectory& folder) -> std::optional<std::filesystem::path> {
    // A record write that a crash cut short left its temporary behind, a
    // crash right after a publication the record itself; the stem's next
    // lookup clears them.
    remove_record_temporaries(folder, [&](const std::string& owner) {
      return std::any_of(CHECKPOINT_EXTENSIONS.begin(), CHECKPOINT_EXTENSIONS.end(), [&](std::string_view extension) {
        return owner == safe_filename(stem, extension) + std::string(PARTIAL_SUFFIX);
      });
    });
    for (std::string_view extension : CHECKPOINT_EXTENSIONS) {
      const std::string name = safe_filename(stem, extension);
      const auto partial = folder.entry_status(name + std::string(PARTIAL_SUFFIX));
      if (!partial) {
        remove_published_record(folder, name);
        continue;
      }
      require_regular_checkpoint(*partial);
      // A destination name already in use (a published file, a folder, even a
      // dangling link) is not offered for resumption.
      if (!folder.entry_status(name)) return output_dir / name;
    }
    return std::nullopt;
  });
}

std::filesystem::path reserve_checkpoint(const TransferCommand& command, std::string_view stem,
                                         std::string_view extension) {
  const NameBudget budget = command.checkpoint_stem.empty() ? NameBudget::folder_dependent : NameBudget::lookup_default;
  return with_pinned_checkpoint_directory(command.output_dir, [&](PinnedDirectory&) {
    return allocate_destination(command.output_dir, stem, extension, Reservation::partial, budget);
  });
}

void move_checkpoint(const std::filesystem::path& source, const std::filesystem::path& target) {
  const std::filesystem::path source_partial = partial_path(source);
  const std::filesystem::path target_partial = partial_path(target);
  const std::filesystem::path folder_path = written_parent(source_partial);
  if (folder_path != written_parent(target_partial)) fail_file(EXDEV, "checkpoint move must stay in one directory");

  const std::string source_partial_name = written_name(source_partial);
  const std::string target_partial_name = written_name(target_partial);
  const std::string source_meta_name = written_name(validator_path(source_partial));
  const std::string target_meta_name = written_name(validator_path(target_partial));

  with_pinned_checkpoint_directory(folder_path, [&](PinnedDirectory& folder) {
    const auto require_entry_safe_if_present = [&](const std::string& name) {
      const auto status = folder.entry_status(name);
      if (status) require_regular_checkpoint(*status);
      return status.has_value();
    };
    if (!require_entry_safe_if_present(source_partial_name)) fail_file(EIO, "missing checkpoint");
    const bool meta_present = require_entry_safe_if_present(source_meta_name);
    for (const std::string* name : {&target_partial_name, &target_meta_name}) {
      if (folder.entry_status(*name)) fail_file(EEXIST, "checkpoint target already exists");
    }

    before_checkpoint_rename();
    bool meta_moved = false;
    if (meta_present) {
      posix::rename_no_replace_at(folder.fd(), source_meta_name, folder.fd(), target_meta_name);
      meta_moved = true;
    }
    try {
      posix::rename_no_replace_at(folder.fd(), source_partial_name, folder.fd(), target_partial_name);
    } catch (const posix::FileError&) {
      if (meta_moved) {
        try {
          posix::rename_no_replace_at(folder.fd(), target_meta_name, folder.fd(), source_meta_name);
        } catch (const posix::FileError&) {
          // The record then stays under the target name; the first error counts.
        }
      }
      throw;
    }
    if (!require_entry_safe_if_present(target_partial_name)) fail_file(EIO, "checkpoint move failed");
    if (meta_moved && !require_entry_safe_if_present(target_meta_name)) {
      fail_file(EIO, "checkpoint metadata move failed");
    }
  });
}

void remove_unusable_partial(TransferFailureKind kind, const std::optional<std::filesystem::path>& partial) {
  const bool unusable = kind == TransferFailureKind::CANCELLED || kind == TransferFailureKind::UNAVAILABLE ||
                        kind == TransferFailureKind::UNSAFE || kind == TransferFailureKind::INTEGRITY;
  if (!unusable || !partial) return;
  try {
    remove_partial_and_record(*partial);
  } catch (const posix::FileError&) {
    // A file that resists removal stays; the failure itself is what the caller reports.
  }
}

namespace {

// The partial names of a task's checkpoints: the stem's partial for each
// checkpoint extension, then every derived partial the folder lists.
std::vector<std::string> task_partial_names(const PinnedDirectory& folder, std::string_view task_id) {
  const std::string stem = task_stem(task_id);
  std::vector<std::string> names;
  for (std::string_view extension : CHECKPOINT_EXTENSIONS) {
    names.push_back(safe_filename(stem, extension) + std::string(PARTIAL_SUFFIX));
  }
  for (const std::string& name : list_entries(folder)) {
    if (is_derived_partial_name(name, stem)) names.push_back(name);
  }
  return names;
}

}  // namespace

bool has_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id) {
  try {
    return with_pinned_checkpoint_directory(output_dir, [&](PinnedDirectory& folder) {
      for (const std::string& name : task_partial_names(folder, task_id)) {
        const auto status = folder.entry_status(name);
        if (!status) continue;
        try {
          require_regular_checkpoint(*status);
          return true;
        } catch (const posix::FileError&) {
          // A link or folder under a partial's name is no checkpoint.
        }
      }
      return false;
    });
  } catch (const posix::FileError&) {
    return false;
  }
}

std::optional<CheckpointShare> task_checkpoint_share(const std::filesystem::path& output_dir,
                                                     std::string_view task_id) {
  try {
    return with_pinned_checkpoint_directory(output_dir, [&](PinnedDirectory& folder) {
      std::optional<CheckpointShare> largest;
      for (const std::string& name : task_partial_names(folder, task_id)) {
        try {
          const auto status = folder.entry_status(name);
          if (!status) continue;
          require_regular_checkpoint(*status);
          const std::int64_t total = read_checkpoint(output_dir / name).total;
          const std::int64_t on_disk = status->size;
          if (total <= 0 || on_disk > total) continue;  // no size to share, or not this record's bytes
          if (!largest || on_disk > largest->on_disk) largest = CheckpointShare{on_disk, total};
        } catch (const posix::FileError&) {
          // A link, folder or unreadable record under a partial's name shares nothing.
        }
      }
      return largest;
    });
  } catch (const posix::FileError&) {
    return std::nullopt;
  }
}

void discard_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id) {
  std::vector<std::filesystem::path> partials;
  try {
    with_pinned_checkpoint_directory(output_dir, [&](PinnedDirectory& folder) {
      std::vector<std::string> names = task_partial_names(folder, task_id);
      const std::string stem = task_stem(task_id);
      // Also the records whose derived partial is gone already: a kill right
      // after a publication under the task's title leaves one, and once the
      // task's checkpoints are discarded nothing else would ever clear it.
      for (const std::string& name : list_entries(folder)) {
        if (!ends_with(name, RECORD_SUFFIX)) continue;
        const std::string owner = name.substr(0, name.size() - RECORD_SUFFIX.size());
        if (is_derived_partial_name(owner, stem) && !folder.entry_status(owner)) names.push_back(owner);
      }
      for (const std::string& name : names) partials.push_back(output_dir / name);
      // Also the temporaries of records whose partial is gone already.
      remove_record_temporaries(folder, [&](const std::string& owner) {
        return is_derived_partial_name(owner, stem) || std::find(names.begin(), names.end(), owner) != names.end();
      });
    });
  } catch (const posix::FileError&) {
    return;
  }
  for (const auto& partial : partials) {
    try {
      remove_partial_and_record(partial);
    } catch (const posix::FileError&) {
      // This checkpoint stays; the others are still removed.
    }
  }
}

}  // namespace kovra::transfers
