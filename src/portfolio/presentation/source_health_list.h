#pragma once

#include <QWidget>

#include <map>
#include <string>

namespace qv {

class AppLocalizations;
struct ProviderHealthStatus;

// The one-line text of a probe result in the source health list.
QString sourceHealthDetail(const ProviderHealthStatus& status, const AppLocalizations& l10n);

// The probe results, one dense row each: reachable or not, the provider, and a one-line detail.
class SourceHealthList : public QWidget {
    Q_OBJECT
public:
    explicit SourceHealthList(const std::map<std::string, ProviderHealthStatus>& results, QWidget* parent = nullptr);
};

}  // namespace qv
