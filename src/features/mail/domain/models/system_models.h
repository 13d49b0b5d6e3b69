#pragma once

#include "features/mail/domain/mail_model.h"

#include <vector>

namespace qv {

// The five built-in models, in this order: system_hsbc, system_chief, system_generic_zh, system_generic_zh_tw,
// system_generic_en. Users copy one before editing it.
const std::vector<MailModel>& systemMailModels();

// The action words every system model maps, and that the parser falls back to.
const MailTextMap& builtInMailActionMap();

}  // namespace qv
