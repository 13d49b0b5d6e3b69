#pragma once

#include "core/widgets/app_dialog.h"
#include "features/settings/domain/developer_access_code.h"
#include "features/settings/presentation/developer_pin_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>

namespace qv::testing {

// Types the developer access code into the code dialog shown in `access` and submits it.
inline void enterDeveloperAccessCode(AppDialog* access) {
    auto* code = access->findChild<DeveloperPinDialog*>();
    ASSERT_NE(code, nullptr);
    code->field()->setText(QString::fromLatin1(developerAccessCode().data(), 4));
    code->submit();
}

}  // namespace qv::testing
