#pragma once

// What a performance measurement returns: returns and risk as double fractions (0.05 is 5 %),
// attribution as exact decimals in the base currency, and the data quality that explains every
// absent or degraded figure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/money/decimal.h"
#include "kernel/kernel_enums.h"
#include "kernel/local_date.h"

namespace qv {

// How deep a measurement goes; the member name is part of the memo key.
enum class MeasureProfile : std::uint8_t { full, summary, dashboard };
std::string_view memberName(MeasureProfile profile);

struct Returns {
    std::optional<double> twr;
    std::optional<double> annualizedTwr;
    std::optional<double> irrPeriodReturn;
    std::optional<double> irr;
    std::optional<double> valueReturn;
    std::optional<double> annualizedValueReturn;
    std::optional<double> bookBasisReturn;

    bool operator==(const Returns&) const = default;
};

// Profit and loss by component. An absent field reads as 0 through `value`.
struct Attribution {
    std::optional<Decimal> contributions;
    std::optional<Decimal> distributions;
    std::optional<Decimal> income;
    std::optional<Decimal> realizedPnl;
    std::optional<Decimal> unrealizedPnlChange;
    std::optional<Decimal> fxEffect;
    std::optional<Decimal> cashFxEffect;  // already inside fxEffect
    std::optional<Decimal> fees;
    std::optional<Decimal> taxes;
    std::optional<Decimal> residual;

    static Decimal value(const std::optional<Decimal>& field) { return field ? *field : Decimal(); }
    // income + realized + unrealized change + currency effects − fees − taxes.
    Decimal pnl() const;
    // Field by field, absent counting as 0; no rounding.
    Attribution plus(const Attribution& other) const;
    bool operator==(const Attribution&) const = default;
};

struct Risk {
    std::optional<double> volatility;
    std::optional<double> maxDrawdown;  // ≤ 0
    std::optional<LocalDate> peakDate;
    std::optional<LocalDate> troughDate;
    std::optional<LocalDate> recoveryDate;
    std::optional<std::int64_t> drawdownDays;

    bool operator==(const Risk&) const = default;
};

struct QualityNote {
    DiagnosticCode code = DiagnosticCode::noValuationPoints;
    std::string message;
    DiagnosticSeverity severity = DiagnosticSeverity::info;
    std::optional<LocalDate> date;

    bool operator==(const QualityNote&) const = default;
};

struct DataQuality {
    QualityStatus status = QualityStatus::ok;
    std::vector<DiagnosticCode> warnings;  // figures less exact
    std::vector<DiagnosticCode> reasons;   // figures absent
    std::vector<QualityNote> notes;

    bool operator==(const DataQuality&) const = default;
};

struct PerformancePoint {
    LocalDate date;
    double cumulativeReturn = 0;

    bool operator==(const PerformancePoint&) const = default;
};

// Headline figures of a measurement.
struct PerformanceSummary {
    QualityStatus status = QualityStatus::ok;
    std::optional<Decimal> valueChange;
    std::optional<double> twr;
    std::optional<double> valueReturn;
    std::optional<double> bookBasisReturn;
    std::vector<QualityNote> notes;

    bool operator==(const PerformanceSummary&) const = default;
};

struct PerformanceResult {
    std::string currency;
    std::optional<LocalDate> start;
    std::optional<LocalDate> end;
    Returns returns;
    Attribution attribution;
    Risk risk;
    DataQuality quality;
    std::vector<PerformancePoint> points;  // cumulative return, oldest first
    bool holdingsBased = false;
    std::optional<PerformanceSummary> summary;  // absent for the dashboard profile

    bool operator==(const PerformanceResult&) const = default;
};

// The user-facing text of a quality code; codes without one give their own name.
std::string qualityMessage(DiagnosticCode code);

}  // namespace qv
