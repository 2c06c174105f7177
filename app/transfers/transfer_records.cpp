/*
 * Debug texts of the transfer records: the command's shows no field, while the result's shows its
 * path, size and resume flag.
 */
#include "app/transfers/transfer_records.h"

#include "app/domain/repr.h"

namespace kovra::transfers {

std::string repr(const TransferCommand&) { return "TransferCommand(<redacted>)"; }

std::string repr(const TransferResult& result) {
  return "TransferResult(path=" + repr::quoted(result.path.string()) +
         ", bytes_written=" + std::to_string(result.bytes_written) + ", resumed=" + repr::boolean(result.resumed) + ")";
}

}  // namespace kovra::transfers
