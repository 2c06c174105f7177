/*
 * Refuses an empty handler when the transport is constructed, not when the first request is
 * answered.
 */
#include "app/platform/in_process_transport.h"

#include "app/domain/value_errors.h"

namespace kovra {

InProcessTransport::InProcessTransport(InProcessHandler handler) : handler_(std::move(handler)) {
  if (!handler_) throw InvalidValue("in-process transport needs a handler");
}

}  // namespace kovra
