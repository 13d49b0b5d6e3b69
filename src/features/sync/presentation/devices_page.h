#pragma once

#include "platform/state/consumer_widget.h"

#include <exception>
#include <optional>
#include <vector>

namespace qv {

class AppPage;
class ScrollColumn;
struct AuthDevice;

// The devices linked to the signed-in account; any but this one can be revoked. Loaded anew on every visit.
class DevicesPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DevicesPage(QWidget* parent = nullptr);
    ~DevicesPage() override;

    AppPage* appPage() const { return appPage_; }
    void load();
    void revoke(const AuthDevice& device);
    bool loading() const { return loading_; }

protected:
    void build() override;

private:
    void showRows();

    AppPage* appPage_ = nullptr;
    ScrollColumn* list_ = nullptr;
    std::optional<std::vector<AuthDevice>> devices_;
    std::exception_ptr error_;
    bool loading_ = false;
    bool started_ = false;
};

}  // namespace qv
