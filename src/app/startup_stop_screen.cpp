/*
 * Shows one fixed message chosen by the kind of stop. The text is built into the code, and the
 * widget needs neither the theme nor the localisation classes, which suits a screen shown when
 * start-up did not complete.
 */
#include "app/startup_stop_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

QString StartupStopScreen::textFor(Kind kind) {
    switch (kind) {
    case Kind::databaseKeyMissing:
        return QStringLiteral(
            "数据库已加密，但本机缺少解密密钥。\n请恢复系统安全存储中的密钥，或使用加密备份恢复数据。");
    case Kind::startupError:
        return QStringLiteral("数据库迁移前备份失败，应用已停止启动以保护数据。\n请检查磁盘空间或从本地备份恢复。");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

StartupStopScreen::StartupStopScreen(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setObjectName(kind == Kind::databaseKeyMissing ? "DatabaseKeyMissingApp" : "DatabaseStartupErrorApp");
    // The toolkit's own look: these screens run without the application's theme.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    label_ = new QLabel(textFor(kind), this);
    label_->setObjectName("startupStopText");
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    // Lets the user select and copy the message.
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label_->font();
    // Scales the default size, so 10 points become 11.5.
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label_->setFont(font);
    layout->addWidget(label_, 1);
}

QString StartupStopScreen::text() const {
    return label_->text();
}

}  // namespace qv
