/*
 * Runs the picker in a real window against a temporary database and in-memory preferences. A mouse
 * click has to end in the key-value store, while Escape has to give an empty answer and leave the
 * stored code alone.
 */
#include "portfolio/presentation/base_currency_picker.h"

#include "core/config/app_kv_store.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "platform/database/database_providers.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(BaseCurrencyPicker, ChoosingACodeStoresItAndDismissingStoresNothing) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("q.sqlite"));
    std::shared_ptr<PreferencesService> preferences{
        PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.偏好设置"))
            .release()};
    ProviderContainer c{
        {preferencesServiceProvider.overrideWithValue(preferences), databaseStateProvider.overrideWithValue(database)}};
    test::ThemedHost host(Brightness::light);
    host.setContent(new QWidget);
    host.show();

    auto picked = showBaseCurrencyPicker(host.content(), c);
    // The dialog is built before showBaseCurrencyPicker returns, so its buttons can be found at
    // once, without running the event loop.
    auto* hkd = host.findChild<QPushButton*>("baseCurrency_HKD");
    ASSERT_NE(hkd, nullptr);
    // One button for each code in baseCurrencyChoices().
    EXPECT_EQ(host.findChildren<QPushButton*>(QRegularExpression("^baseCurrency_")).size(), 11);
    host.save("base_currency_picker");
    QTest::mouseClick(hkd, Qt::LeftButton);
    // The store and the snack bar are continuations that need the event loop, which QTRY_VERIFY
    // keeps running while it waits.
    QTRY_VERIFY(picked.isFinished());
    EXPECT_EQ(c.read(appKvStoreProvider)->read("finance.base_currency").result(), "HKD");

    auto dismissed = askBaseCurrency(host.content(), "HKD");
    // The key goes to an option button, so this also covers Escape pressed while a child of the
    // dialog has the focus.
    QTest::keyClick(host.findChild<QPushButton*>("baseCurrency_USD"), Qt::Key_Escape);
    QTRY_VERIFY(dismissed.isFinished());
    EXPECT_EQ(dismissed.result(), std::nullopt);
    EXPECT_EQ(c.read(appKvStoreProvider)->read("finance.base_currency").result(), "HKD");
}

}  // namespace
}  // namespace qv
