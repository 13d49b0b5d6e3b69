/*
 * Declares the page that lists import runs and leaves navigation to its creator through a
 * callback.
 */
#pragma once

#include "core/database/tables/import_run_records.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// The latest import runs; a tap opens one.
class ImportHistoryPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit ImportHistoryPage(std::function<void(const std::string& location)> push = {}, QWidget* parent = nullptr);

protected:
    void build() override;

private:
    QWidget* buildRows(const std::vector<ImportRunRecord>& runs);

    // May be empty; a click on a run then does nothing.
    std::function<void(const std::string&)> push_;
    // Limits the forced read to one per page object; later rebuilds use the provider's value as it
    // is.
    bool readOnOpen_ = false;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<ImportRunRecord>>* view_ = nullptr;
};

}  // namespace qv
