/*
 * Runs the data export page in a real themed window against a seeded database in a temporary
 * directory, and checks its dialogs, messages, files and restore state. A test first queues what
 * the file picker or the save panel will answer, then calls open(), clicks widgets by object name
 * and waits for the flow to reach a dialog or stop being busy. An unfilled queue answers like a
 * user who cancels. Clock and time zone are fixed, so file names and default dates can be compared
 * as exact text. The first test needs no window and checks the text helpers and the checklist
 * order directly.
 */
#include "features/export/presentation/data_export_page.h"

#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "core/database/maintenance/database_maintenance_io.h"
#include "core/security/password_backup_cipher.h"
#include "core/security/secure_storage_service.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/forms/date_picker.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/theme.h"
#include "features/export/data/csv_export_service.h"
#include "features/export/data/export_providers.h"
#include "features/export/data/json_export_service.h"
#include "features/export/data/json_restore_service.h"
#include "features/export/presentation/export_page_model.h"
#include "features/settings/data/test_data_service.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/channels/export_file_saver.h"
#include "platform/database/database_maintenance_providers.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;
using Json = nlohmann::ordered_json;

// Answers the page's file requests from a queue instead of opening a panel, and records the kind
// of file asked for. The future is already finished when returned, so a pick itself adds no
// waiting.
class ExportPagePicker : public RestoreFilePicker {
public:
    // A set failure wins over the queue and leaves the queue untouched. With nothing queued the
    // answer is an empty optional, which the page treats as a cancelled panel.
    QFuture<std::optional<PickedRestoreFile>> pick(RestoreFileKind kind) override {
        kinds.push_back(kind);
        // std::exchange clears the failure while handing it over, so the pick after this one
        // succeeds again without the test resetting anything.
        if (failure)
            return QtFuture::makeExceptionalFuture<std::optional<PickedRestoreFile>>(std::exchange(failure, nullptr));
        std::optional<PickedRestoreFile> answer;
        // The front may be used up just once. A test that picks twice with one queued file gets
        // the file first and a cancel second, which the merge and replace test relies on.
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        return QtFuture::makeReadyFuture(answer);
    }
    std::deque<std::optional<PickedRestoreFile>> answers;
    std::exception_ptr failure;  // for the next pick
    std::vector<RestoreFileKind> kinds;
};

// Gives the maintenance controller its database, directory and name, so that image exports, SQLite
// restores and the encryption switch work on actual files in the test's directory.
class ExportPageMaintenanceHost : public db::DatabaseMaintenanceHost {
public:
    explicit ExportPageMaintenanceHost(std::string root) : root_(std::move(root)) {}
    std::string databaseName() override { return "quenval"; }
    std::string rootDirectory() override { return root_; }
    // Returns a shared pointer copied under the lock, so the caller keeps its database alive even
    // if a swap follows at once.
    std::shared_ptr<db::AppDatabase> liveDatabase() override {
        std::lock_guard l(mutex);
        return live;
    }
    // Opens the same path that the fixture's first database uses, with or without a key. A
    // restored or re-encrypted file is therefore picked up in place.
    std::shared_ptr<db::AppDatabase> createDatabase(const std::optional<std::string>& key) override {
        return db::testing::openDatabase(db::databasePath("quenval", root_), key);
    }
    // Changes the host's pointer alone. The fixture's own live member goes on pointing at the
    // database opened first, so helpers that use it do not follow a swap.
    void swapDatabase(std::shared_ptr<db::AppDatabase> db) override {
        std::lock_guard l(mutex);
        live = std::move(db);
    }
    // The page's own busy state is what these tests watch, so the controller's progress signal is
    // dropped.
    void setInProgress(bool) override {}
    // Guards live, which may be read and swapped from different threads. The fixture sets live
    // once without the lock, before the controller is put to work.
    std::mutex mutex;
    std::shared_ptr<db::AppDatabase> live;

private:
    std::string root_;
};

// Holds one seeded database and one provider container per test. The page can be opened again on
// the same container, which is how a test sees state that outlives a page.
class DataExportPageTest : public ::testing::Test {
protected:
    // Member initialisers have already built the database, host, store and controller. The body
    // then links and seeds them before the container exists, so no page can read a half-filled
    // database.
    DataExportPageTest() {
        host->live = live;
        // Waiting here matters: the bundles, row counts and conflict checks below all expect the
        // seed to be complete.
        await(TestDataService(live, clockRef).seed());
        // Plays the system save panel. Each request is logged before it is answered, so a test can
        // tell "asked and cancelled" from "never asked". A JSON null means cancelled, and is also
        // the answer once savePaths has run out.
        channels.registerHandler(channels::kFileSelector, [this](const std::string& method, const nlohmann::json& args) {
            suggested.push_back(args.value("suggestedName", std::string()));
            if (method != "getSavePath" || savePaths.empty()) return nlohmann::json(nullptr);
            auto answer = savePaths.front();
            savePaths.pop_front();
            return answer;
        });
        // The services get the same database and clock as the page, so what the page exports and
        // what bundleBytes() reads come from one source.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            appDatabaseProvider.overrideWithValue(live),
            clockProvider.overrideWithValue(clockRef),
            channelRegistryProvider.overrideWithValue(&channels),
            exportFileSaverProvider.overrideWithValue(
                std::make_shared<ExportFileSaver>(&channels, [this] { return dir.file("Documents"); })),
            csvExportServiceProvider.overrideWithValue(std::make_shared<CsvExportService>(live, clockRef)),
            jsonExportServiceProvider.overrideWithValue(std::make_shared<JsonExportService>(live, clockRef)),
            jsonRestoreServiceProvider.overrideWithValue(std::make_shared<JsonRestoreService>(
                live, clockRef, [] { return QtFuture::makeReadyFuture(); })),
            restoreFilePickerProvider.overrideWithValue(picker),
            databaseMaintenanceControllerProvider.overrideWithValue(controller),
            secureStorageServiceProvider.overrideWithValue(storage),
            kernelResultProvider.overrideWithValue(nullptr),
        });
    }
    // Takes down the window first, because its widgets are attached to the container and may still
    // use it while they are destroyed.
    ~DataExportPageTest() override {
        shown.reset();
        container.reset();
    }

    // Replaces any earlier window and page, so pointers to old widgets must not be used after a
    // second call. The container and database stay. ensureBuilt() and the drained events make the
    // child widgets findable on return.
    DataExportPage* open(Brightness brightness = Brightness::light) {
        shown = std::make_unique<test::ThemedHost>(brightness, QStringLiteral("en"), QSize(1280, 820));
        ProviderScope::attach(shown.get(), container.get());
        page = new DataExportPage;
        shown->setContent(page);
        shown->show();
        page->ensureBuilt();
        test::drainEvents();
        return page;
    }
    // Searches the whole window, not just the page, so dialogs are found as well. Gives null when
    // no such widget exists, and the first match when several share the name.
    template <class T = QWidget>
    T* find(const char* name) const {
        return shown->findChild<T*>(name);
    }
    // Requires an enabled button, since a mouse click on a disabled one would do nothing and the
    // test would fail later for an unclear reason. The ASSERT macros leave this helper alone, not
    // the calling test.
    void click(const char* name) {
        auto* w = find<QAbstractButton>(name);
        ASSERT_NE(w, nullptr) << name;
        ASSERT_TRUE(w->isEnabled()) << name;
        QTest::mouseClick(w, Qt::LeftButton);
        test::drainEvents();
    }
    bool dialogOpen(const char* name) const { return find(name) != nullptr; }
    // Joins the non-empty labels with '|', so "Saved" beside a second label "Undo" would read
    // "Saved|Undo". An exact comparison in a test thus also says that the bar has no other label
    // text. No bar gives an empty string.
    QString snackbarText() const {
        QWidget* bar = shown->messenger()->current();
        if (!bar) return {};
        QStringList texts;
        for (auto* l : bar->findChildren<QLabel*>())
            if (!l->text().isEmpty()) texts << l->text();
        return texts.join('|');
    }
    // Expects the password dialog to be open already. Pressing Continue does not mean it closes: a
    // password that is too short leaves it standing.
    void typePassword(const QString& text) {
        auto* field = find<QLineEdit>("backupPasswordField");
        ASSERT_NE(field, nullptr);
        field->setText(text);
        click("backupPasswordContinue");
    }
    // Exports directly through the service, past the page and its dialogs. Tests use the result
    // both as a file to restore and as a picture of the data for before-and-after comparison.
    QByteArray bundleBytes() { return await(JsonExportService(live, clockRef).exportFile()).bytes; }
    // Events are drained first so that a card that has just appeared has its place in the layout.
    // The vertical margin of 160 keeps some surroundings in view for the saved screen. An unknown
    // name is ignored.
    void scrollTo(const char* name) {
        test::drainEvents();
        auto* area = find<QScrollArea>("dataExportList");
        if (QWidget* target = find(name)) area->ensureWidgetVisible(target, 0, 160);
    }
    void save(const QString& state) {
        test::drainEvents();
        EXPECT_FALSE(test::saveScreen(shown.get(), "data_export_page_" + state).isEmpty());
    }

    // Eight hours ahead of UTC, so the clock's 08:00 UTC becomes 16:00 local. That is why the
    // suggested names below contain 20250110-160000. It is declared first so that the zone holds
    // while the other members are built.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    // Shares the clock without owning it: the empty deleter leaves the member object alone. The
    // clock is declared above and so outlives this pointer, but copies must not outlast the
    // fixture.
    std::shared_ptr<const Clock> clockRef{&clock, [](const Clock*) {}};
    // The file lives in dir, which is declared earlier and is therefore destroyed later than this
    // handle.
    std::shared_ptr<db::AppDatabase> live = db::testing::openDatabase(db::databasePath("quenval", dir.path().string()));
    std::shared_ptr<ExportPageMaintenanceHost> host = std::make_shared<ExportPageMaintenanceHost>(dir.path().string());
    // Kept as its concrete type beside the service that wraps it, so a test can change whether the
    // store claims to keep secrets after exit.
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<SecureStorageService> storage = std::make_shared<SecureStorageService>(store);
    std::shared_ptr<db::DatabaseMaintenanceController> controller = std::make_shared<db::DatabaseMaintenanceController>(
        host, std::make_shared<db::DatabaseEncryptionKeyService>(storage), nullptr);
    std::shared_ptr<ExportPagePicker> picker = std::make_shared<ExportPagePicker>();
    ChannelRegistry channels;
    // Answers for the save panel in the order the files are offered: a string is the chosen path,
    // null is a cancel.
    std::deque<nlohmann::json> savePaths;
    // The file name from each save request. An empty list after an action shows that no panel was
    // asked for.
    std::vector<std::string> suggested;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> shown;
    DataExportPage* page = nullptr;
};

TEST(DataExportPageModelTest, BytesChecklistAndSavedMessages) {
    // The pairs sit on both sides of each unit change. The unit is picked before rounding: 1048575
    // is still below 1048576, so it is divided by 1024 to 1023.999 and shows as "1024.0 KB", not
    // "1.0 MB".
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
    for (const auto& [n, text] : sizes) EXPECT_EQ(formatExportBytes(n), text) << n;

    // The checklist is a flat list in which some entries start a group. The numbers identify
    // titles, and the idle page test checks the same order as text: 3 then 2 is "Income" before
    // "Net worth".
    std::vector<int> headings;
    for (const auto& e : exportChecklist())
        if (e.heading) headings.push_back(*e.heading);
    EXPECT_EQ(headings, (std::vector<int>{0, 1, 3, 2, 5, 4, 5}));  // "Prices and FX" twice

    // The wording follows the number of files saved. With none there is no message, one names its
    // path, and several give a count even though a path is present.
    EXPECT_EQ(csvSavedMessage({0, std::nullopt}), CsvSavedMessage::none);
    EXPECT_EQ(csvSavedMessage({1, "/a.csv"}), CsvSavedMessage::savedTo);
    EXPECT_EQ(csvSavedMessage({3, "/c.csv"}), CsvSavedMessage::savedCount);

    // The byte-order mark is three bytes, EF BB BF, and both readers drop it. They differ on bad
    // UTF-8.
    EXPECT_EQ(bundleTextStrict("\xEF\xBB\xBF{}"), "{}");
    // C3 opens a two-byte character but a quote follows, so the text is malformed and the strict
    // reader throws instead of altering the user's data.
    EXPECT_THROW(bundleTextStrict("{\"a\":\"\xC3\"}"), std::runtime_error);
    // The lenient reader puts U+FFFD, the bytes EF BF BD, in place of the broken byte and keeps
    // the rest.
    EXPECT_EQ(bundleTextLenient("\xEF\xBB\xBF{\xC3}"), "{\xEF\xBF\xBD}");
    // Named rather than passed as a temporary, because the view points into this array and is
    // valid no longer than it.
    const QByteArray file("\xEF\xBB\xBF{}");
    EXPECT_EQ(bundleTextStrictView(file).data(), file.constData() + 3);  // the file's own bytes, not a copy

    // The second argument limits how many names are written out. Two names under a limit of 10
    // appear in full; three under a limit of 2 end in an ellipsis.
    EXPECT_EQ(ignoredNamesText({"budgets", "accounts.color"}, 10), "budgets, accounts.color");
    EXPECT_EQ(ignoredNamesText({"a", "b", "c"}, 2), "a, b, \u2026");
}

TEST_F(DataExportPageTest, IdlePageInBothThemes) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        open(b);
        EXPECT_EQ(page->appPage()->title(), "Data export, backup & restore");
        EXPECT_FALSE(find("exportBusyStrip")->isVisible());
        // All datasets start ticked, so an untouched page exports everything.
        EXPECT_EQ(page->selectedDatasets().size(), 14u);
        QStringList groups;
        for (auto* l : page->findChildren<QLabel*>("exportGroupTitle")) groups << l->text();
        EXPECT_EQ(groups, (QStringList{"Accounts", "Investments", "Income", "Net worth", "Prices and FX",
                                       "Classifications", "Prices and FX"}));
        // The value is optional because the page may not know the state yet. The check must stop
        // the test here, since the next line reads through it.
        ASSERT_TRUE(page->encryptionEnabled().has_value());
        EXPECT_FALSE(*page->encryptionEnabled());
        EXPECT_TRUE(find<SwitchRow>("exportEncryptionSwitch")->isEnabled());
        EXPECT_EQ(find<ListRow>("exportDateRangeRow")->subtitle(), "All dates");
        save(b == Brightness::light ? "idle_light" : "idle_dark");
        // The restore sections lie below the first screenful, so a second picture is needed to
        // show them.
        scrollTo("exportEncryptedRestoreButton");
        save(b == Brightness::light ? "idle_backup_sections_light" : "idle_backup_sections_dark");
    }
}

TEST_F(DataExportPageTest, CsvButtonFollowsTheTicksAndTheRangeRowItsDays) {
    open();
    // Starts from no ticks, which must disable the button: an export of zero datasets has nothing
    // to write.
    for (auto* box : page->findChildren<QCheckBox*>("exportDatasetCheck")) box->setChecked(false);
    EXPECT_FALSE(find("exportCsvButton")->isEnabled());
    // The boxes come back in page order, and position 3 is the lots dataset, as the selection
    // below confirms.
    page->findChildren<QCheckBox*>("exportDatasetCheck").at(3)->setChecked(true);
    EXPECT_TRUE(find("exportCsvButton")->isEnabled());
    EXPECT_EQ(page->selectedDatasets(), (std::set<CsvExportDataset>{CsvExportDataset::lots}));

    page->setDateRange(std::pair{CivilDate{2024, 3, 1}, CivilDate{2024, 3, 31}});
    EXPECT_EQ(find<ListRow>("exportDateRangeRow")->subtitle(), QString::fromUtf8("2024-03-01 \u2013 2024-03-31"));
    // Both ends are inclusive. The last day of the window is 31 March itself, not the day after.
    const CsvDateWindow window = page->csvWindow();
    EXPECT_EQ(window.firstDay, epochDayFromCivil(2024, 3, 1));
    EXPECT_EQ(window.lastDay, epochDayFromCivil(2024, 3, 31));
    click("exportDateRangeClear");
    EXPECT_EQ(find<ListRow>("exportDateRangeRow")->subtitle(), "All dates");
    EXPECT_TRUE(page->csvWindow().empty());

    // The picker: two calendars; confirming takes the picked days.
    QTest::mouseClick(find("exportDateRangeRow"), Qt::LeftButton);
    test::drainEvents();
    ASSERT_TRUE(dialogOpen("DateRangeDialog"));
    save("date_range_light");
    click("dateRangeConfirm");
    ASSERT_TRUE(page->dateRange().has_value());
    // With no range set the dialog proposes one ending today, 2025-01-10 on the fixed clock. It
    // starts 365 days earlier, on 2024-01-11, because 29 February 2024 lies between.
    EXPECT_EQ(page->dateRange()->second, (CivilDate{2025, 1, 10}));
    EXPECT_EQ(page->dateRange()->first, (CivilDate{2024, 1, 11}));

    // Typed days: one after today is refused and keeps the dialog and the range; good ones are taken.
    QTest::mouseClick(find("exportDateRangeRow"), Qt::LeftButton);
    test::drainEvents();
    ASSERT_TRUE(dialogOpen("DateRangeDialog"));
    auto* endPicker = find<DatePicker>("dateRangeEndPicker");
    ASSERT_NE(endPicker, nullptr);
    // English dates are typed month first, so this is 11 January, one day past the clock's today
    // and the nearest value that must be refused.
    endPicker->input()->setText("1/11/2025");
    click("dateRangeConfirm");
    EXPECT_TRUE(dialogOpen("DateRangeDialog"));
    EXPECT_EQ(endPicker->errorText(), "Choose a day from 1/1/1900 to 1/10/2025.");
    // The refused entry must not leak into the page: the range from the earlier confirmation still
    // stands.
    EXPECT_EQ(page->dateRange()->second, (CivilDate{2025, 1, 10}));
    // Read as month then day this is 3 February; swapped it would be 2 March, so the check below
    // also fixes the order. The end picker pointer is still good because the dialog never closed.
    find<DatePicker>("dateRangeStartPicker")->input()->setText("2/3/2024");
    endPicker->input()->setText("12/24/2024");
    click("dateRangeConfirm");
    EXPECT_FALSE(dialogOpen("DateRangeDialog"));
    EXPECT_EQ(page->dateRange()->first, (CivilDate{2024, 2, 3}));
    EXPECT_EQ(page->dateRange()->second, (CivilDate{2024, 12, 24}));
}

TEST_F(DataExportPageTest, CsvExportCountsConfirmsAndSavesEachFile) {
    open();
    const std::set<std::string> keep{"accounts", "activities", "quotes"};
    for (auto* box : page->findChildren<QCheckBox*>("exportDatasetCheck"))
        box->setChecked(keep.count(box->property("dataset").toString().toStdString()) > 0);
    const std::string activities = dir.file("out-activities.csv");
    // The queue follows the order in which the page offers the files, so the one path belongs to
    // activities.
    savePaths = {nullptr, activities, nullptr};  // accounts and quotes cancelled
    click("exportCsvButton");
    // The question appears after the rows have been counted in the background, hence the wait. The
    // page is busy while it is open, so another action cannot start behind the dialog.
    ASSERT_TRUE(waitUntil([&] { return dialogOpen("ConfirmDialog"); }));
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(page->busyLabel(), "Exporting CSV...");
    EXPECT_TRUE(find("exportBusyStrip")->isVisible());
    EXPECT_FALSE(find("exportJsonButton")->isEnabled());
    const QString message = find<QLabel>("confirmDialogMessage")->text();
    // The row total at the front depends on the seeded data, so just the fixed ending and the file
    // count are compared.
    EXPECT_TRUE(message.endsWith("rows across 3 files will be written. Continue?")) << message.toStdString();
    save("busy_light");
    click("confirmDialogConfirm");
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }, 10000));
    // Three files were offered but one was saved, so the message names that path instead of giving
    // a count.
    EXPECT_EQ(snackbarText(), QString::fromStdString("Saved to " + activities));
    // All three names were asked for, which shows that cancelling the first panel does not end the
    // export.
    EXPECT_EQ(suggested, (std::vector<std::string>{"quenval-accounts-20250110-160000.csv",
                                                   "quenval-activities-20250110-160000.csv",
                                                   "quenval-quotes-20250110-160000.csv"}));
    QFile file(QString::fromStdString(activities));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The mark at the start lets spreadsheet programs recognise UTF-8. The header row follows it
    // directly.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBFid,date,type"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));

    // Declining the preview writes nothing.
    suggested.clear();
    click("exportCsvButton");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen("ConfirmDialog"); }));
    click("confirmDialogCancel");
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_TRUE(suggested.empty());
}

TEST_F(DataExportPageTest, PasswordDialogNeedsEightCharactersAndCancelNeverSetsBusy) {
    open();
    click("exportEncryptedJsonButton");
    ASSERT_TRUE(dialogOpen("BackupPasswordDialog"));
    // The password is asked for before the page turns busy, so a cancel has no busy state to undo.
    EXPECT_FALSE(page->isBusy());
    auto* field = find<QLineEdit>("backupPasswordField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    click("backupPasswordEye");
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    // Seven characters, one short of the minimum: Continue is pressed but the dialog stays open.
    typePassword("1234567");
    EXPECT_TRUE(dialogOpen("BackupPasswordDialog"));
    save("password_dialog_light");
    click("backupPasswordCancel");
    test::drainEvents();
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(suggested.empty());

    // Eight characters seal the bundle; it opens again with the same password.
    const std::string out = dir.file("backup.qvbackup");
    savePaths = {out};
    click("exportEncryptedJsonButton");
    typePassword("12345678");
    // Busy is already set when the click returns, before the file is written, so the wait below
    // cannot end too early.
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(page->busyLabel(), QString::fromUtf8("Creating encrypted backup\u2026"));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }, 20000));
    EXPECT_EQ(suggested.back(), "quenval-backup-20250110-160000.qvbackup");
    QFile file(QString::fromStdString(out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Decrypting with a separate cipher object shows that the file carries all that is needed
    // besides the password.
    const QByteArray opened = PasswordBackupCipher().decrypt(file.readAll(), "12345678");
    EXPECT_TRUE(opened.contains("\"schemaVersion\""));
}

TEST_F(DataExportPageTest, JsonRestorePreviewsMergesAndReplaces) {
    open();
    const QByteArray bundle = bundleBytes();
    // A byte-order mark makes no difference.
    picker->answers = {PickedRestoreFile{"a.json", "\xEF\xBB\xBF" + bundle}};
    click("exportRestorePickButton");
    ASSERT_TRUE(waitUntil([&] { return page->hasRestorePreview(); }));
    EXPECT_EQ(picker->kinds.back(), RestoreFileKind::json);
    // The row shows the size of the file as picked, so the three bytes of the mark are counted.
    EXPECT_EQ(find<ListRow>("exportRestoreFileRow")->subtitle(), QString::number(bundle.size() + 3) + " bytes");
    // The bundle came from this database: every row is already here.
    EXPECT_TRUE(find<QLabel>("exportRestoreConflictLine")->text().endsWith("rows conflict with current data and are "
                                                                        "skipped in merge mode."));
    scrollTo("exportRestorePreviewCard");
    save("preview_light");

    // A cancelled second panel keeps the preview.
    click("exportRestorePickButton");
    EXPECT_TRUE(page->hasRestorePreview());

    // Replace asks in the error colour's words and saves a safety copy first.
    QTest::mouseClick(find("exportRestoreReplace"), Qt::LeftButton);
    EXPECT_EQ(page->restoreMode(), RestoreMode::replace);
    click("exportRestoreAction");
    ASSERT_TRUE(dialogOpen("ConfirmDialog"));
    EXPECT_TRUE(find<QLabel>("confirmDialogMessage")->text().startsWith("This will replace all business data with"));
    click("confirmDialogConfirm");
    // The dialog appears after the safety copy and the replacement are done, so it gets a longer
    // wait.
    ASSERT_TRUE(waitUntil([&] { return dialogOpen("ExportResultDialog"); }, 20000));
    QStringList lines;
    for (auto* l : find("ExportResultDialog")->findChildren<QLabel*>("exportResultLine")) lines << l->text();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Inserted: "));
    EXPECT_TRUE(lines[1].startsWith("Backup saved to: ") && lines[1].endsWith(".json")) << lines[1].toStdString();
    save("restore_done_light");
    // Closing the result clears the preview and its file row, so the same bundle is not left ready
    // for a second restore.
    click("exportResultDone");
    EXPECT_FALSE(page->hasRestorePreview());
    EXPECT_EQ(find("exportRestoreFileRow"), nullptr);

    // A file that is not a bundle: the error card, the file row kept, not busy.
    picker->answers = {PickedRestoreFile{"bad.json", "{\"schemaVersion\": 9}"}};
    click("exportRestorePickButton");
    // Waits for the error itself. No earlier step on this page set one, so its presence belongs to
    // this file.
    ASSERT_TRUE(waitUntil([&] { return page->restoreError().has_value(); }));
    EXPECT_TRUE(page->restoreError()->startsWith("Invalid migration package: ")) << page->restoreError()->toStdString();
    EXPECT_EQ(snackbarText(), *page->restoreError());
    EXPECT_NE(find("exportRestoreErrorCard"), nullptr);
    EXPECT_EQ(find<ListRow>("exportRestoreFileRow")->title(), "bad.json");
    EXPECT_FALSE(page->isBusy());
    scrollTo("exportRestoreErrorCard");
    save("restore_error_light");
    // A new page starts without an error, so the same wait is meaningful again for the dark
    // picture.
    open(Brightness::dark);
    picker->answers = {PickedRestoreFile{"bad.json", "{\"schemaVersion\": 9}"}};
    click("exportRestorePickButton");
    ASSERT_TRUE(waitUntil([&] { return page->restoreError().has_value(); }));
    scrollTo("exportRestoreErrorCard");
    save("restore_error_dark");
}

TEST_F(DataExportPageTest, HostileRestoreFilesGiveTheirMessageAndChangeNothing) {
    open();
    // Taken before any bad file is offered and compared byte for byte at the end. The clock does
    // not move in between, so time cannot cause a difference.
    const QByteArray before = bundleBytes();
    Json doc = Json::parse(before.toStdString());
    // Waits until the page is idle, not for a particular outcome, so it serves both refused files
    // and those that reach a preview.
    const auto pickAndWait = [&](const char* name, const QByteArray& bytes) {
        picker->answers = {PickedRestoreFile{name, bytes}};
        click("exportRestorePickButton");
        EXPECT_TRUE(waitUntil([&] { return !page->isBusy(); }, 20000));
    };

    // Too large to be ours: refused by the picker with the limit in the user's language.
    picker->failure = std::make_exception_ptr(RestoreFileTooLargeException(kMaxRestoreBundleBytes));
    click("exportRestorePickButton");
    ASSERT_TRUE(waitUntil([&] { return page->restoreError().has_value(); }));
    EXPECT_EQ(*page->restoreError(),
              "This file is larger than 1024.0 MB, more than any Quenvale export can be. Nothing was read.");
    EXPECT_EQ(snackbarText(), *page->restoreError());

    // Each case makes one change to a bundle that is otherwise valid, so the error can have no
    // other cause. The note is one byte over the limit of 4194304, the smallest length to be
    // refused.
    const struct {
        const char* what;
        std::function<void(Json&)> change;
        std::string error;
    } cases[] = {
        {"huge note",
         [](Json& d) { d["activities"][0]["notes"] = std::string(kMaxBundleTextBytes + 1, 'n'); },
         "Invalid migration package: activities[0].notes 的文本过长（超过 4194304 字节）。"},
        {"version as a word", [](Json& d) { d["schemaVersion"] = "one"; },
         "Invalid migration package: schemaVersion 不是数字。"},
        {"version as a list", [](Json& d) { d["schemaVersion"] = Json::array({1}); },
         "Invalid migration package: schemaVersion 不是数字。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy so that the cases do not build on each other.
        Json changed = doc;
        c.change(changed);
        pickAndWait("hostile.json", QByteArray::fromStdString(changed.dump()));
        ASSERT_TRUE(page->restoreError().has_value());
        // The exact text matters here: an error left from the previous case would also satisfy the
        // check above, but a different one would fail this line.
        EXPECT_EQ(page->restoreError()->toStdString(), c.error);
        EXPECT_FALSE(page->hasRestorePreview());
    }

    // Lists and columns the format lacks: previewed, and named as what the restore leaves out.
    doc["budgets"] = Json::array();
    doc["accounts"][0]["color"] = "red";
    pickAndWait("extra.json", QByteArray::fromStdString(doc.dump()));
    ASSERT_TRUE(page->hasRestorePreview());
    ASSERT_NE(find<QLabel>("exportRestoreIgnored"), nullptr);
    EXPECT_EQ(find<QLabel>("exportRestoreIgnored")->text(),
              "Ignored by the restore (not part of the format): budgets, accounts.color");
    scrollTo("exportRestorePreviewCard");
    save("preview_ignored_light");
    // Nothing was confirmed, so previews and refusals alike must leave the data as it was.
    EXPECT_EQ(bundleBytes(), before);
}

TEST_F(DataExportPageTest, ProtectedBackupsOpenAsBundleOrAsImage) {
    open(Brightness::dark);
    const QByteArray bundle = bundleBytes();
    picker->answers = {PickedRestoreFile{"b.qvbackup", PasswordBackupCipher().encrypt(bundle, "correct horse")}};
    click("exportEncryptedRestoreButton");
    ASSERT_TRUE(dialogOpen("BackupPasswordDialog"));
    typePassword("correct horse");
    ASSERT_TRUE(waitUntil([&] { return page->hasRestorePreview(); }, 20000));
    EXPECT_EQ(find<ListRow>("exportRestoreFileRow")->title(), "b.qvbackup");
    // The size is that of the bundle after decryption, not of the larger protected file that was
    // picked.
    EXPECT_EQ(find<ListRow>("exportRestoreFileRow")->subtitle(), QString::number(bundle.size()) + " bytes");
    scrollTo("exportRestorePreviewCard");
    save("preview_dark");

    // A wrong password: the cipher's message, the block unchanged.
    picker->answers = {PickedRestoreFile{"b.qvbackup", PasswordBackupCipher().encrypt(bundle, "correct horse")}};
    click("exportEncryptedRestoreButton");
    typePassword("wrong horse");
    // Both conditions are needed. Not being busy could already be true before the flow starts,
    // while the message shows that it has ended.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !snackbarText().isEmpty(); }, 20000));
    // The preview from the first, correct file stays usable, because a wrong password says nothing
    // about it.
    EXPECT_TRUE(page->hasRestorePreview());
    EXPECT_FALSE(page->restoreError().has_value());

    // An image inside leads straight to the database question with its version and size.
    const QByteArray image = await(controller->exportPortableImage());
    picker->answers = {PickedRestoreFile{"img.qvbackup", PasswordBackupCipher().encrypt(image, "correct horse")}};
    click("exportEncryptedRestoreButton");
    typePassword("correct horse");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen("ConfirmDialog"); }, 20000));
    const QString message = find<QLabel>("confirmDialogMessage")->text();
    EXPECT_TRUE(message.startsWith("This replaces the current database with schema v")) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromStdString(formatExportBytes(image.size()))));
    EXPECT_TRUE(page->hasRestorePreview());  // the block is left as it was
    click("confirmDialogCancel");
    EXPECT_FALSE(page->isBusy());
}

// A file that is no database image says so in the page's language, and asks nothing further.
TEST_F(DataExportPageTest, AFileThatIsNoDatabaseImageSaysSo) {
    open();
    // One file has plain text and the other is empty, so a file too short to have any header is
    // covered too.
    for (const QByteArray& bytes : {QByteArray("date,amount\n2025-01-02,10.50\n"), QByteArray()}) {
        picker->answers = {PickedRestoreFile{"notes.sqlite", bytes}};
        click("exportSqliteRestoreButton");
        ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !snackbarText().isEmpty(); }, 20000));
        EXPECT_EQ(snackbarText(), "This file is not a Quenvale database image. Nothing was changed.");
        EXPECT_FALSE(dialogOpen("ConfirmDialog"));
        // The message from the first file would satisfy the second round's wait at once, so it is
        // removed and its absence checked.
        shown->messenger()->hideCurrent();
        test::drainEvents();
        ASSERT_TRUE(snackbarText().isEmpty());
    }
}

TEST_F(DataExportPageTest, EncryptionNeedsALastingStoreAndTheAcknowledgement) {
    open();
    // A key that is lost when the program exits would leave the database unreadable, so the page
    // must refuse before it even shows the risk dialog.
    store->setKeepsSecretsAfterExit(false);
    find<SwitchRow>("exportEncryptionSwitch")->toggle()->click();
    test::drainEvents();
    EXPECT_FALSE(dialogOpen("EncryptionRiskDialog"));
    EXPECT_TRUE(snackbarText().startsWith("Encryption cannot be turned on")) << snackbarText().toStdString();
    // The click moved the toggle, but the switch has to show the actual state after the refusal.
    EXPECT_FALSE(find<SwitchRow>("exportEncryptionSwitch")->value());

    store->setKeepsSecretsAfterExit(true);
    find<SwitchRow>("exportEncryptionSwitch")->toggle()->click();
    test::drainEvents();
    ASSERT_TRUE(dialogOpen("EncryptionRiskDialog"));
    EXPECT_FALSE(find("encryptionRiskContinue")->isEnabled());
    find<QCheckBox>("encryptionRiskAck")->setChecked(true);
    EXPECT_TRUE(find("encryptionRiskContinue")->isEnabled());
    // Removing the tick must lock the button again; it is not enough that the box was ticked once.
    find<QCheckBox>("encryptionRiskAck")->setChecked(false);
    EXPECT_FALSE(find("encryptionRiskContinue")->isEnabled());
    find<QCheckBox>("encryptionRiskAck")->setChecked(true);
    save("encryption_risk_light");
    click("encryptionRiskContinue");
    // Waits for the idle state and the new value together. Comparing with an optional avoids
    // reading a state that the page does not know for the moment.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && page->encryptionEnabled() == std::optional<bool>(true); },
                          30000));
    EXPECT_TRUE(find<SwitchRow>("exportEncryptionSwitch")->value());
    EXPECT_EQ(snackbarText(), "Database encryption enabled.");
    // Asks the controller too, so the switch is not merely showing what the user requested.
    EXPECT_TRUE(controller->isEncryptionEnabled());
}

TEST_F(DataExportPageTest, LocalBackupsListAndDelete) {
    open();
    EXPECT_TRUE(page->localBackups().empty());
    // A SQLite restore keeps a pre-restore copy; the page lists it when opened again.
    const QByteArray image = await(controller->exportPortableImage());
    picker->answers = {PickedRestoreFile{"x.sqlite", image}};
    click("exportSqliteRestoreButton");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen("ConfirmDialog"); }, 20000));
    click("confirmDialogConfirm");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen("ExportResultDialog"); }, 30000));
    click("exportResultDone");
    // Replaces the page, since the first one was opened before the copy existed.
    open();
    ASSERT_EQ(page->localBackups().size(), 1u);
    auto* row = find<ExpandableRow>("exportLocalBackups");
    // The row starts folded, and its entries are looked up after the unfolding has been processed.
    row->setExpanded(true);
    test::drainEvents();
    auto* entry = find<ListRow>("exportLocalBackupRow");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->subtitle().startsWith(QString::fromUtf8("Before restore \u00B7 ")));
    scrollTo("exportLocalBackupRow");
    save("local_backups_light");
    click("exportLocalBackupDelete");
    ASSERT_TRUE(dialogOpen("ConfirmDialog"));
    click("confirmDialogConfirm");
    // Deletion finishes later than the click. The page's own list must empty without being opened
    // again.
    ASSERT_TRUE(waitUntil([&] { return page->localBackups().empty(); }));
    EXPECT_EQ(snackbarText(), "Deleted.");
}

}  // namespace
}  // namespace qv
