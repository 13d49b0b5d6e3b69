/*
 * Checks the two ways a data sync widget is saved. A new one must come back as a draft with the
 * chosen size, in both themes; an existing one must change in size and accent while its props and
 * data source stay equal to what was stored before.
 */
#include "features/dashboard/presentation/data_sync_widget_editor_page.h"

#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_editor_fixture.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

namespace qv {
namespace {

using testing::DashboardFixture;

class DataSyncEditorTest : public testing::DashboardEditorFixture<DataSyncWidgetEditorPage> {
protected:
    DataSyncEditorTest() : DashboardEditorFixture(QSize(760, 820)) {}
    // placeWidget takes a size of the enum, so the text is written over the stored widget
    // afterwards. That lets a test store a word such as "huge" that is no size at all. The extra
    // prop and the custom source are there to show whether a save leaves them alone.
    std::string placeDataSync(const std::string& size) {
        const auto id = placeWidget("data_sync", DashboardWidgetSize::small, DashboardJson{{"kept", 1}},
                                    DashboardJson{{"kind", "custom"}});
        restore(id, [&](DashboardWidgetInstance& w) { w.size = size; });
        return id;
    }
};

TEST_F(DataSyncEditorTest, NewWidgetChoosesASizeAndHandsBackADraft) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // Clears the draft of the previous theme, so the check after saving sees the one from this
        // run.
        draft.reset();
        openEditor("new", brightness);
        ASSERT_NE(editor->findChild<DashboardWidgetPreview*>(), nullptr);
        ASSERT_NE(chip("data_sync_size_small"), nullptr);
        EXPECT_TRUE(chip("data_sync_size_small")->isChecked());
        EXPECT_EQ(chip("data_sync_size_large"), nullptr) << "only the kind's sizes";
        QTest::mouseClick(chip("data_sync_size_medium"), Qt::LeftButton);
        settle();
        EXPECT_EQ(editor->size(), DashboardWidgetSize::medium);
        host->save("data_sync_editor_new");
        QTest::mouseClick(editor->findChild<QAbstractButton*>("DataSyncEditorSave"), Qt::LeftButton);
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->type, "data_sync");
        EXPECT_EQ(draft->size, DashboardWidgetSize::medium);
        // The kind's default props are an empty object, and the draft carries no data source.
        EXPECT_EQ(draft->props, DashboardJson::object());
        EXPECT_FALSE(draft->dataSource);
    }
}

TEST_F(DataSyncEditorTest, EditingChangesOnlySizeAndAccent) {
    // A stored size the kind does not offer is kept as the starting choice; one that is no size is not.
    const struct {
        const char* stored;
        DashboardWidgetSize start;
    } cases[] = {{"large", DashboardWidgetSize::large}, {"huge", DashboardWidgetSize::small}};
    for (const auto& c : cases) {
        const auto id = placeDataSync(c.stored);
        const auto before = stored(id);
        // The counter belongs to the fixture and is shared by both cases, so it starts again at 0
        // for each.
        closed = 0;
        openEditor(id);
        // "large" parses and is kept although no chip offers it; "huge" does not parse, so the
        // editor starts at the default, small.
        EXPECT_EQ(editor->size(), c.start) << c.stored;
        editor->setSize(DashboardWidgetSize::medium);
        editor->setAccent(std::string("#FF8800"));
        editor->save();
        settle();
        EXPECT_EQ(closed, 1) << c.stored;
        const auto after = stored(id);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->size, "medium");
        EXPECT_EQ(after->accentColor, std::optional<std::string>("#FF8800"));
        // The whole objects are compared, so a lost key or an added default would both show up.
        EXPECT_EQ(after->props, before->props);
        EXPECT_EQ(after->dataSource, before->dataSource);
    }
}

}  // namespace
}  // namespace qv
