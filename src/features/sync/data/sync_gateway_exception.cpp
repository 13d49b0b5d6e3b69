/*
 * Copies the code and message into the what() text before either string is moved into its member,
 * because the base class is initialised first.
 */
#include "features/sync/data/sync_gateway_exception.h"

namespace qv {

SyncGatewayException::SyncGatewayException(std::string code, std::string message, std::optional<int> statusCode,
                                           std::optional<std::int64_t> retryAfterSeconds)
    : std::runtime_error("SyncGatewayException(" + code + "): " + message),
      code_(std::move(code)),
      message_(std::move(message)),
      statusCode_(statusCode),
      retryAfterSeconds_(retryAfterSeconds) {}

}  // namespace qv
