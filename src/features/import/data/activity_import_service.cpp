#include "features/import/data/activity_import_service.h"

#include "core/async/continue_on.h"
#include "core/async/release_aside.h"
#include "core/async/side_by_side.h"
#include "core/database/app_database.h"
#include "core/database/bulk_projection_markers.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/file_sync_aside.h"
#include "core/database/in_chunks.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/import_issue_records.h"
#include "core/database/tables/import_run_records.h"
#include "core/error/exception_text.h"
#include "core/ids/uuid.h"
#include "core/text/json_text.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/activities/data/transfer_linker_service.h"
#include "kernel/portfolio_kernel.h"
#include "platform/compute/kernel_executor.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/ledger/asset_repository.h"

#include <QFutureInterface>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qv {
namespace {

constexpr std::size_t kWriteBatch = 200;
// The written rows' events are recorded this many at a time, each stretch with stamps of its own.
constexpr std::size_t kEventChunk = 500;
// The run's row records go in parts of this many rows.
constexpr std::size_t kRunRowPart = 5000;
constexpr int kAssetProgressStep = 50;

// A row's cells as the JSON array of strings a document of them dumps.
void appendValuesJson(std::string& out, const std::vector<std::string>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        appendJsonString(out, values[i]);
    }
    out.push_back(']');
}


// The stored keys among `keys`. A large file's keys are looked up in slices side by side, each on a read
// connection of its own that sees what this one sees (here, when the executor cannot have them): the lookup
// was most of a preview.
std::set<std::string> storedKeysAmong(db::Executor& ex, const db::ActivityDao& dao, std::vector<std::string> keys) {
    constexpr std::size_t kMostSlices = 4;
    constexpr std::size_t kLeastPerSlice = 8192;
    const std::size_t slices = std::min(kMostSlices, keys.size() / kLeastPerSlice);
    if (slices < 2) return dao.existingIdempotencyKeys(ex, keys);
    std::vector<std::vector<std::string>> parts(slices);
    const std::size_t per = (keys.size() + slices - 1) / slices;
    for (std::size_t i = 0; i < keys.size(); ++i) parts[i / per].push_back(std::move(keys[i]));
    std::vector<std::set<std::string>> found(slices);
    std::vector<std::function<void(db::Executor&)>> reads;
    for (std::size_t i = 0; i < slices; ++i)
        reads.push_back([&dao, &parts, &found, i](db::Executor& on) { found[i] = dao.existingIdempotencyKeys(on, parts[i]); });
    if (!ex.readSideBySide(reads))
        for (const auto& read : reads) read(ex);
    std::set<std::string> out = std::move(found[0]);
    for (std::size_t i = 1; i < slices; ++i) out.merge(found[i]);
    return out;
}

// A column default as the table states it: a quoted text or an integer.
db::SqlValue defaultValue(const std::string& sql) {
    if (sql.size() >= 2 && sql.front() == '\'' && sql.back() == '\'') {
        std::string text;
        for (std::size_t i = 1; i + 1 < sql.size(); ++i) {
            text.push_back(sql[i]);
            if (sql[i] == '\'') ++i;  // '' stands for one quote
        }
        return db::SqlValue(std::move(text));
    }
    if (const auto n = parseInt64(sql)) return db::SqlValue(static_cast<std::int64_t>(*n));
    throw std::logic_error("无法解析的列默认值: " + sql);
}

// The activity a read of the stored row gives back: the present columns as they are bound, every other one
// its default or NULL, read through the same conversions as a select.
ActivityRecord storedActivity(const ActivityRecordsCompanion& c) {
    const auto& columns = ActivityRecordsTable::info().columns();
    static const std::vector<db::SqlValue> defaults = [&columns] {
        std::vector<db::SqlValue> out(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].defaultSql) out[i] = defaultValue(*columns[i].defaultSql);
        return out;
    }();
    static const auto names = [&columns] {
        auto out = std::make_shared<std::vector<std::string>>();
        for (const auto& column : columns) out->push_back(column.name);
        return std::shared_ptr<const std::vector<std::string>>(std::move(out));
    }();
    std::vector<db::SqlValue> values = defaults;
    for (auto& v : c.toColumns()) values[static_cast<std::size_t>(v.column)] = std::move(v.value);
    return ActivityRecord::fromSelect(db::ResultRow(names, std::move(values)));
}

// The events of the written rows, in the order the rows' read-back gave them before: stretches of
// kEventChunk in write order, each read as IN lists of kInChunkSize ids that come back sorted by id. Each
// stretch is recorded with stamps of its own.
std::vector<std::vector<db::SyncOutboxService::EncodedEvent>> encodeWrittenActivities(
    const std::vector<ActivityRecordsCompanion>& written) {
    std::vector<std::vector<db::SyncOutboxService::EncodedEvent>> out;
    // A stretch's read-back copies go once it is encoded: only the payloads are kept for the write.
    std::vector<ActivityRecord> rows;
    std::vector<const ActivityRecord*> order;
    const auto byId = [](const ActivityRecord* a, const ActivityRecord* b) { return a->id < b->id; };
    for (std::size_t start = 0; start < written.size(); start += kEventChunk) {
        const std::size_t end = std::min(written.size(), start + kEventChunk);
        rows.assign(end - start, ActivityRecord{});
        fillSideBySide(rows.size(), 128, [&](std::size_t begin, std::size_t stop) {
            for (std::size_t k = begin; k < stop; ++k) rows[k] = storedActivity(written[start + k]);
        });
        // The rows stay where they are; only pointers to them are sorted.
        order.clear();
        for (const auto& r : rows) order.push_back(&r);
        for (std::size_t from = 0; from < order.size(); from += db::kInChunkSize) {
            const auto at = order.begin() + static_cast<std::ptrdiff_t>(from);
            std::sort(at, at + static_cast<std::ptrdiff_t>(std::min(db::kInChunkSize, order.size() - from)), byId);
        }
        out.push_back(db::SyncOutboxService::encodeActivities(order));
    }
    return out;
}

}  // namespace

// Which account a draft belongs to: its account text as an id, a number or a name, else the target.
// Outside the unnamed namespace, since the job (a member type of the service) holds one.
class AccountResolver {
public:
    AccountResolver(const AccountRecord& target, const std::vector<AccountRecord>& accounts) : target_(target) {
        for (const auto& a : accounts) {
            byId_[a.id] = a;
            byName_[toLowerCase(trimView(a.name))] = a;
            if (a.accountNumber && !isBlank(*a.accountNumber)) byNumber_[toLowerCase(trimView(*a.accountNumber))] = a;
        }
    }

    const AccountRecord* resolve(const ActivityDraft& draft) const {
        const std::string text = draft.accountName ? trim(*draft.accountName) : std::string();
        if (text.empty()) return &target_;
        if (const auto it = byId_.find(text); it != byId_.end()) return &it->second;
        const std::string key = toLowerCase(text);
        if (const auto it = byNumber_.find(key); it != byNumber_.end()) return &it->second;
        if (const auto it = byName_.find(key); it != byName_.end()) return &it->second;
        return nullptr;
    }

private:
    AccountRecord target_;
    std::map<std::string, AccountRecord> byId_, byName_, byNumber_;
};

namespace {

std::vector<AccountRecord> accountList(const AccountRecord& target, const std::vector<AccountRecord>& accounts) {
    return accounts.empty() ? std::vector<AccountRecord>{target} : accounts;
}

ImportIssue rowIssue(ImportIssueCode code, int row, std::optional<ActivityField> field,
                     std::optional<std::string> value = std::nullopt) {
    ImportIssue i;
    i.code = code;
    i.row = row;
    i.field = field;
    i.value = std::move(value);
    return i;
}

std::string kernelStageLabel(KernelStage stage) {
    switch (stage) {
        case KernelStage::normalize:
            return "整理账本";
        case KernelStage::compile:
            return "解释活动";
        case KernelStage::surfaces:
            return "整理行情";
        case KernelStage::project:
            return "折叠持仓";
        case KernelStage::value:
            return "计算估值";
        case KernelStage::measure:
            return "计算绩效";
    }
    return {};
}

}  // namespace

std::string importContentKey(const std::string& accountId, const ActivityDraft& d) {
    const std::string iso = d.date.toIso8601String();
    // Each part is appended in place: a large file makes a key per row.
    std::string key = "content:";
    key.reserve(128);
    bool first = true;
    const auto part = [&key, &first](std::string_view text) {
        if (!first) key.push_back('|');
        first = false;
        key += text;
    };
    const auto opt = [&part](const std::optional<std::string>& s) { part(s ? std::string_view(*s) : std::string_view()); };
    const auto trimmedUpper = [&part](const std::optional<std::string>& s) {
        part(s ? toUpperCase(trimView(*s)) : std::string());
    };
    const auto trimmed = [&part](const std::optional<std::string>& s) { part(s ? trimView(*s) : std::string_view()); };
    const auto decimal = [&part](const std::optional<Decimal>& v) { part(v ? v->toString() : std::string()); };
    part(accountId);
    part(storageValue(d.type));
    opt(d.subtype);
    part(std::string_view(iso).substr(0, iso.find('T')));
    trimmedUpper(d.symbol);
    decimal(d.quantity);
    decimal(d.unitPrice);
    decimal(d.amount);
    decimal(d.fee);
    decimal(d.tax);
    part(toUpperCase(d.currency));
    trimmedUpper(d.providerSymbol);
    part(d.status);
    trimmed(d.sourceGroupId);
    trimmed(d.activityTypeOverride);
    decimal(d.fxRate);
    return key;
}

std::string importRowKey(const std::string& accountId, const std::string& fingerprint, int row) {
    return "csv:" + accountId + ":" + fingerprint + ":" + intText(row);
}

double ImportCommitProgress::fraction() const {
    if (phase == ImportCommitPhase::done) return 1.0;
    if (total < 1) return 0.0;
    return std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
}

// A preview's candidate keys (by the row's place in the parse result; empty for a row that is no candidate)
// and the stored keys among them, with what tells whether anything was written since the lookup.
struct ActivityImportService::PreviewMemo {
    struct Entry {
        std::weak_ptr<const ImportParseResult> parse;
        AccountRecord account;
        std::vector<AccountRecord> accounts;
        db::Executor::WriteMark writes;
        std::vector<std::string> contentKeys, rowKeys;
        std::set<std::string> existing;
    };
    std::mutex mutex;
    std::optional<Entry> entry;

    // The entry for these rows and accounts, taken out, when nothing was written since its lookup.
    std::optional<Entry> take(const std::shared_ptr<const ImportParseResult>& parse, const AccountRecord& account,
                              const std::vector<AccountRecord>& accounts, const db::Executor::WriteMark& now) {
        const std::lock_guard lock(mutex);
        std::optional<Entry> out = std::move(entry);
        entry.reset();
        if (!out || out->parse.lock() != parse || out->writes != now || !(out->account == account) ||
            !(out->accounts == accounts))
            return std::nullopt;
        return out;
    }
};

// One commit from start to end. Its steps run in turn, on the caller's thread or the database thread, each
// after the previous one finished, so its fields are never used by two threads at once; only the drafting
// beside the check reads what the resolving step left while the check's answer is taken in, and writes
// fields of its own that the write, queued after it on the database thread, takes.
struct ActivityImportService::Job {
    struct Candidate {
        const ImportRow* row = nullptr;
        std::string contentKey;
        std::string rowKey;
        const AccountRecord* account = nullptr;  // in the job's resolver
        const AssetRecord* asset = nullptr;      // in assetByPair; none for a row without a symbol
        bool skipped = false;                     // a duplicate left out
    };

    std::shared_ptr<db::AppDatabase> db;
    std::shared_ptr<PreviewMemo> memo;
    std::shared_ptr<AssetRepository> assets;
    std::shared_ptr<KernelExecutor> executor;
    const Clock* clock = nullptr;
    std::optional<AppLogger> logger;
    // Continuations and progress reports run on its thread; it lives as long as the job.
    std::shared_ptr<QObject> context;

    AccountRecord account;
    std::shared_ptr<const ImportParseResult> result;
    ImportCommitOptions options;
    std::vector<AccountRecord> accounts;
    std::string runId;
    std::chrono::steady_clock::time_point started;
    bool runInserted = false;

    std::unique_ptr<AccountResolver> resolver;
    std::vector<const ImportRow*> validRows;  // into result->rows
    std::vector<Candidate> candidates;
    std::vector<ImportRow> failedRows;
    std::map<int, std::size_t> candidateOfRow;
    int duplicates = 0;
    int assetsCreated = 0;
    // Symbol + "|" + currency → the asset its rows take (a stand-in for one to create), once per pair: the
    // candidates point into it.
    std::map<std::string, AssetRecord> assetByPair;
    // Stand-in asset id → what creates it, for pairs no stored asset matched.
    std::map<std::string, AssetRequest> pendingAssets;
    std::vector<std::size_t> order;  // candidates to check, by date then row
    std::shared_ptr<const KernelRunRequest> request;
    std::map<int, ImportIssue> kernelIssues;
    std::vector<std::size_t> accepted;
    std::map<int, std::string> writtenIds;
    // The stored keys the candidates' lookup found, and what tells whether anything has been written since:
    // this connection's row writes, its schema changes and other connections' commits.
    std::set<std::string> existingKeys;
    std::optional<db::Executor::WriteMark> writesAtLookup;
    // Made on the database thread while the kernel checks the rows, for the write to take: the rows of the
    // candidates in `order` (all but their time of writing), and the live and the deleted ids among theirs
    // with what tells whether anything was written since that lookup. Only the database thread touches them.
    std::vector<ActivityRecordsCompanion> drafted;
    std::set<std::string> liveAtDraft;
    std::set<std::string> deletedAtDraft;
    std::optional<db::Executor::WriteMark> writesAtDraft;

    QFutureInterface<ImportCommitResult> out;

    // Lets the rows, candidates and the kernel's request go on the helper thread: freeing them is too long a
    // stretch for the UI thread on a large file.
    void releaseLarge() {
        struct Large {
            std::shared_ptr<const ImportParseResult> result;
            std::unique_ptr<AccountResolver> resolver;
            std::vector<const ImportRow*> validRows;
            std::vector<Candidate> candidates;
            std::map<int, std::size_t> candidateOfRow;
            std::map<std::string, AssetRecord> assetByPair;
            std::vector<std::size_t> order;
            std::shared_ptr<const KernelRunRequest> request;
            std::vector<std::size_t> accepted;
            std::map<int, std::string> writtenIds;
            std::vector<ActivityRecordsCompanion> drafted;
            std::set<std::string> liveAtDraft;
        };
        releaseAside(std::make_shared<Large>(Large{std::move(result), std::move(resolver), std::move(validRows),
                                                   std::move(candidates), std::move(candidateOfRow),
                                                   std::move(assetByPair), std::move(order), std::move(request),
                                                   std::move(accepted), std::move(writtenIds), std::move(drafted),
                                                   std::move(liveAtDraft)}));
    }

    void info(const std::string& message) const {
        if (logger) logger->info(message);
    }
    // From any thread: delivered on the context's thread.
    void report(ImportCommitPhase phase, int done, int total, std::optional<std::string> stage = std::nullopt) {
        if (!options.onProgress) return;
        const ImportCommitProgress p{phase, done, total, std::move(stage)};
        if (context->thread() == QThread::currentThread()) {
            options.onProgress(p);
            return;
        }
        auto callback = options.onProgress;
        QMetaObject::invokeMethod(
            context.get(), [callback, p] { callback(p); }, Qt::QueuedConnection);
    }
};

ActivityImportService::ActivityImportService(std::shared_ptr<db::AppDatabase> db, std::shared_ptr<AssetRepository> assets,
                                             std::shared_ptr<KernelExecutor> executor, const Clock& clock,
                                             std::optional<AppLogger> logger)
    : db_(std::move(db)),
      memo_(std::make_shared<PreviewMemo>()),
      assets_(std::move(assets)),
      executor_(std::move(executor)),
      clock_(clock),
      logger_(std::move(logger)) {}

ActivityImportService::~ActivityImportService() = default;

QFuture<ImportPreviewStats> ActivityImportService::preview(AccountRecord account, std::vector<AccountRecord> accounts,
                                                           ImportParseResult result) const {
    return preview(std::move(account), std::move(accounts), std::make_shared<const ImportParseResult>(std::move(result)));
}

QFuture<ImportPreviewStats> ActivityImportService::preview(AccountRecord account, std::vector<AccountRecord> accounts,
                                                           std::shared_ptr<const ImportParseResult> parse) const {
    auto database = db_;
    return database->run([database, memo = memo_, account = std::move(account), accounts = std::move(accounts),
                          parse = std::move(parse)](db::Executor& ex) {
        const ImportParseResult& result = *parse;
        ImportPreviewStats stats;
        const auto listed = accountList(account, accounts);
        const AccountResolver resolver(account, listed);
        PreviewMemo::Entry entry;
        entry.parse = parse;
        entry.account = account;
        entry.accounts = listed;
        entry.contentKeys.resize(result.rows.size());
        entry.rowKeys.resize(result.rows.size());
        std::vector<std::pair<std::size_t, const AccountRecord*>> candidates;  // row's place, owner
        int invalid = 0;
        for (std::size_t k = 0; k < result.rows.size(); ++k) {
            const auto& row = result.rows[k];
            if (!row.isValid()) {
                ++invalid;
                continue;
            }
            const auto owner = resolver.resolve(*row.draft);
            if (!owner || row.draft->currency != owner->currency) {
                ++stats.errors;
                continue;
            }
            candidates.emplace_back(k, owner);
        }
        // The keys are made beside this thread.
        fillSideBySide(candidates.size(), 2048, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const auto [k, owner] = candidates[i];
                const ImportRow& row = result.rows[k];
                entry.contentKeys[k] = importContentKey(owner->id, *row.draft);
                entry.rowKeys[k] = importRowKey(owner->id, result.fingerprint, row.row);
            }
        });
        std::vector<std::string> keys;
        keys.reserve(candidates.size() * 2);
        for (const auto& [k, owner] : candidates) {
            keys.push_back(entry.contentKeys[k]);
            keys.push_back(entry.rowKeys[k]);
        }
        // Taken before the lookup: a write that lands after it is seen either way.
        entry.writes = ex.writeMark();
        entry.existing = storedKeysAmong(ex, db::ActivityDao(*database), std::move(keys));
        const std::set<std::string>& existing = entry.existing;
        std::set<std::pair<std::string, std::string>> pairs;
        for (const auto& [k, owner] : candidates) {
            const ActivityDraft& draft = *result.rows[k].draft;
            if (existing.count(entry.contentKeys[k]) || existing.count(entry.rowKeys[k])) {
                ++stats.duplicates;
                continue;
            }
            if (draft.symbol && !isBlank(*draft.symbol)) pairs.emplace(*draft.symbol, draft.currency);
        }
        const db::AssetDao assets(*database);
        for (const auto& [symbol, currency] : pairs)
            ++(assets.findBySymbol(ex, symbol, currency) ? stats.reusedAssets : stats.newAssets);
        stats.errors += invalid + static_cast<int>(result.issues.size());
        {
            const std::lock_guard lock(memo->mutex);
            memo->entry = std::move(entry);
        }
        return stats;
    });
}

QFuture<ImportCommitResult> ActivityImportService::commit(AccountRecord account, ImportParseResult result,
                                                          ImportCommitOptions options) {
    return commit(std::move(account), std::make_shared<const ImportParseResult>(std::move(result)), std::move(options));
}

QFuture<ImportCommitResult> ActivityImportService::commit(AccountRecord account,
                                                          std::shared_ptr<const ImportParseResult> result,
                                                          ImportCommitOptions options) {
    auto job = std::make_shared<Job>();
    job->db = db_;
    job->memo = memo_;
    job->assets = assets_;
    job->executor = executor_;
    job->clock = &clock_;
    job->logger = logger_;
    job->context = std::shared_ptr<QObject>(new QObject, [](QObject* o) { o->deleteLater(); });
    job->account = std::move(account);
    job->result = std::move(result);
    job->options = std::move(options);
    job->accounts = accountList(job->account, job->options.accounts);
    job->runId = newUuidV4();
    job->started = std::chrono::steady_clock::now();
    for (const auto& row : job->result->rows)
        if (row.isValid()) job->validRows.push_back(&row);
    job->out.reportStarted();
    QFuture<ImportCommitResult> future = job->out.future();
    job->report(ImportCommitPhase::resolvingAssets, 0, static_cast<int>(job->validRows.size()));
    resolve(job);
    return future;
}

// Records the run, finds the candidates, the duplicates and the assets, and builds the kernel's request.
void ActivityImportService::resolve(const std::shared_ptr<Job>& job) {
    QFuture<void> done = job->db->run([job](db::Executor& ex) {
        auto run = ImportRunRecordsCompanion::insert(job->runId, job->clock->nowUtc());
        run.source = std::string("csv");
        run.fileName = job->options.fileName;
        run.fileHash = job->result->fingerprint;
        run.accountId = job->account.id;
        // Taken before the run's row goes in: that write does not touch the activities the keys are looked
        // up among.
        std::optional<PreviewMemo::Entry> previewed =
            job->memo->take(job->result, job->account, job->accounts, ex.writeMark());
        ex.insert(run);
        job->runInserted = true;
        job->info("[导入] 开始 | 账户=" + job->account.name + "(" + job->account.currency + ") | 文件=" +
                  job->result->fingerprint + " | 行数=" + intText(job->result->rows.size()));

        job->resolver = std::make_unique<AccountResolver>(job->account, job->accounts);
        const AccountResolver& resolver = *job->resolver;
        std::vector<std::string> keys;
        for (const ImportRow* valid : job->validRows) {
            const ImportRow& row = *valid;
            const ActivityDraft& draft = *row.draft;
            const auto owner = resolver.resolve(draft);
            // Only a rejected row is copied.
            const auto rejectedRow = [&row] { return ImportRow{row.row, row.draft, row.values, {}}; };
            if (!owner) {
                ImportRow rejected = rejectedRow();
                rejected.issues.push_back(
                    rowIssue(ImportIssueCode::unknownAccount, row.row, ActivityField::account, draft.accountName));
                job->failedRows.push_back(std::move(rejected));
                continue;
            }
            if (draft.currency != owner->currency) {
                ImportRow rejected = rejectedRow();
                auto i = rowIssue(ImportIssueCode::currencyMismatch, row.row, ActivityField::currency);
                i.csvCurrency = draft.currency;
                i.accountCurrency = owner->currency;
                rejected.issues.push_back(std::move(i));
                job->failedRows.push_back(std::move(rejected));
                continue;
            }
            job->candidateOfRow[row.row] = job->candidates.size();
            job->candidates.push_back(Job::Candidate{&row, {}, {}, owner});
        }
        // The keys the preview made, else made here beside this thread.
        const ImportRow* const firstRow = job->result->rows.data();
        if (previewed) {
            for (auto& c : job->candidates) {
                const auto k = static_cast<std::size_t>(c.row - firstRow);
                c.contentKey = std::move(previewed->contentKeys[k]);
                c.rowKey = std::move(previewed->rowKeys[k]);
            }
        } else {
            fillSideBySide(job->candidates.size(), 2048, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    auto& c = job->candidates[i];
                    c.contentKey = importContentKey(c.account->id, *c.row->draft);
                    c.rowKey = importRowKey(c.account->id, job->result->fingerprint, c.row->row);
                }
            });
            keys.reserve(job->candidates.size() * 2);
            for (const auto& c : job->candidates) {
                keys.push_back(c.contentKey);
                keys.push_back(c.rowKey);
            }
        }

        // Taken before the lookup: a write that lands after it is seen either way.
        job->writesAtLookup = ex.writeMark();
        job->existingKeys = previewed ? std::move(previewed->existing)
                                      : storedKeysAmong(ex, db::ActivityDao(*job->db), std::move(keys));
        previewed.reset();
        const auto& existing = job->existingKeys;
        for (auto& c : job->candidates) {
            if (job->options.forceDuplicates) break;
            if (existing.count(c.contentKey) || existing.count(c.rowKey)) {
                c.skipped = true;
                ++job->duplicates;
            }
        }

        const db::AssetDao assetDao(*job->db);
        std::map<std::string, AssetRecord>& byPair = job->assetByPair;
        const int total = static_cast<int>(job->candidates.size());
        for (int walked = 0; walked < total; ++walked) {
            auto& c = job->candidates[static_cast<std::size_t>(walked)];
            const ActivityDraft& draft = *c.row->draft;
            if (!c.skipped && draft.symbol && !isBlank(*draft.symbol)) {
                const std::string pair = *draft.symbol + "|" + draft.currency;
                auto it = byPair.find(pair);
                if (it == byPair.end()) {
                    std::optional<AssetRecord> asset;
                    if (const auto o = job->options.assetOverrides.find(pair);
                        o != job->options.assetOverrides.end() && !o->second.empty())
                        asset = assetDao.getById(ex, o->second);
                    if (!asset) asset = assetDao.findBySymbol(ex, *draft.symbol, draft.currency);
                    if (!asset) {
                        // Created only in the write's transaction, and only when a row that needs it is
                        // written: a commit that stops before leaves no asset without activities. The kernel
                        // checks the rows against a stand-in.
                        AssetRequest request;
                        request.instrumentType = draft.instrumentType;
                        request.name = draft.name.value_or(*draft.symbol);
                        request.quoteCurrency = draft.currency;
                        request.quoteMode = "market";
                        request.symbol = *draft.symbol;
                        request.exchangeMic = draft.exchangeMic;
                        const std::string ccy = toUpperCase(trimView(draft.currency));
                        if (ccy == "CNY" || ccy == "HKD")
                            request.preferredProvider = "TENCENT";
                        else if (ccy == "USD")
                            request.preferredProvider = "SINA";
                        request.providerSymbol = draft.providerSymbol;
                        AssetRecord standIn;
                        standIn.id = "import-asset:" + pair;
                        standIn.symbol = toUpperCase(trimView(request.symbol));
                        standIn.name = trim(request.name);
                        standIn.kind = "investment";
                        standIn.instrumentType = std::string(storageValue(request.instrumentType));
                        standIn.quoteCurrency = toUpperCase(request.quoteCurrency);
                        standIn.exchangeMic = request.exchangeMic;
                        standIn.quoteMode = request.quoteMode;
                        standIn.contractMultiplier = Decimal(1);
                        standIn.isActive = true;
                        job->pendingAssets.emplace(standIn.id, std::move(request));
                        asset = std::move(standIn);
                    }
                    it = byPair.emplace(pair, *asset).first;
                }
                c.asset = &it->second;
            }
            if ((walked + 1) % kAssetProgressStep == 0 || walked + 1 == total)
                job->report(ImportCommitPhase::resolvingAssets, walked + 1, total);
        }

        for (std::size_t i = 0; i < job->candidates.size(); ++i) job->order.push_back(i);
        std::stable_sort(job->order.begin(), job->order.end(), [&](std::size_t a, std::size_t b) {
            const ImportRow& ra = *job->candidates[a].row;
            const ImportRow& rb = *job->candidates[b].row;
            if (ra.draft->date != rb.draft->date) return ra.draft->date < rb.draft->date;
            return ra.row < rb.row;
        });
        std::erase_if(job->order, [&](std::size_t i) { return job->candidates[i].skipped; });
        if (job->order.empty() || job->accounts.empty()) return;

        // The stored ledger of the listed accounts with the new rows after it, without quotes or valuation.
        std::vector<ActivityRecord> stored;
        const db::ActivityDao activities(*job->db);
        for (const auto& a : job->accounts) {
            auto rows = activities.getForAccount(ex, a.id);
            stored.insert(stored.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        }
        std::map<std::string, AssetRecord> assetsById;
        for (auto& a : assetDao.getAll(ex)) assetsById[a.id] = std::move(a);
        for (const auto& [pair, a] : job->assetByPair) assetsById[a.id] = a;
        std::vector<AssetRecord> assetList;
        for (auto& [id, a] : assetsById) assetList.push_back(a);

        auto request = std::make_shared<KernelRunRequest>();
        KernelFactsInput& input = request->input;
        input.activities = mapKernelActivities(stored);
        DateTime asOf;
        bool haveAsOf = false;
        auto later = [&](const DateTime& t) {
            if (!haveAsOf || t > asOf) asOf = t;
            haveAsOf = true;
        };
        for (const auto& a : job->accounts) later(a.createdAt);
        for (const auto& a : input.activities) later(a.date);
        const std::size_t storedCount = input.activities.size();
        input.activities.resize(storedCount + job->order.size());
        // The new rows are made beside this thread, each in its place after the stored ones.
        fillSideBySide(job->order.size(), 2048, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const auto& c = job->candidates[job->order[i]];
                const ActivityDraft& d = *c.row->draft;
                KernelActivity& k = input.activities[storedCount + i];
                k.id = "import-" + intText(c.row->row);
                k.accountId = c.account->id;
                if (c.asset) k.assetId = c.asset->id;
                k.type = std::string(storageValue(d.type));
                k.subtype = d.subtype;
                k.status = "posted";
                k.date = d.date;
                k.timestamp = d.timestamp.value_or(d.date);
                k.createdAt = d.date.addSeconds(c.row->row % 86400);
                k.quantity = d.quantity;
                k.unitPrice = d.unitPrice;
                k.amount = d.amount;
                k.fee = d.fee;
                k.tax = d.tax;
                k.splitRatio = d.splitRatio;
                k.currency = d.currency;
            }
        });
        for (std::size_t i = storedCount; i < input.activities.size(); ++i) later(input.activities[i].date);
        input.policy = mapKernelPolicy(asOf, toUpperCase(trimView(job->accounts.front().currency)));
        input.accounts = mapKernelAccounts(job->accounts);
        input.assets = mapKernelAssets(assetList);
        request->includeValuation = false;
        job->request = std::move(request);
    });
    whenFinished(
        done, job->context.get(),
        [job](QFuture<void> f) {
            try {
                f.waitForFinished();
            } catch (...) {
                return fail(job, std::current_exception());
            }
            validate(job);
        },
        [job] { job->out.reportCanceled(), job->out.reportFinished(); });
}

namespace {

// The activity row a candidate becomes, written at `writingTime`.
ActivityRecordsCompanion importedActivityRow(const ActivityImportService::Job& job, std::size_t candidate,
                                             const DateTime& writingTime) {
    const auto& c = job.candidates[candidate];
    const ActivityDraft& d = *c.row->draft;
    const int rowNumber = c.row->row;
    std::string id = "csv-" + c.account->id + "-" + job.result->fingerprint + "-" + intText(rowNumber);
    const std::string& key = c.contentKey;
    auto a = ActivityRecordsCompanion::insert(id, c.account->id, std::string(storageValue(d.type)),
                                              d.timestamp.value_or(d.date), d.currency,
                                              d.date.addSeconds(rowNumber % 86400), writingTime);
    if (c.asset) a.assetId = c.asset->id;
    a.subtype = d.subtype;
    a.status = d.status;
    a.settlementDate = d.settlementDate;
    a.quantity = d.quantity;
    a.unitPrice = d.unitPrice;
    a.amount = d.amount;
    a.fee = d.fee;
    a.tax = d.tax;
    a.splitRatio = d.splitRatio;
    a.notes = d.notes;
    const std::string group = d.sourceGroupId ? trim(*d.sourceGroupId) : std::string();
    if (!group.empty()) a.sourceGroupId = group;
    a.idempotencyKey = key;
    a.sourceRecordId = key;
    a.sourceSystem = std::string("CSV");
    std::string meta = "{\"row\":" + intText(rowNumber) + ",\"values\":";
    appendValuesJson(meta, c.row->values);
    if (d.notes) {
        meta += ",\"notes\":";
        appendJsonString(meta, *d.notes);
    }
    if (!d.charges.empty()) {
        meta += ",\"charges\":[";
        for (std::size_t i = 0; i < d.charges.size(); ++i) {
            if (i) meta.push_back(',');
            d.charges[i].appendJsonText(meta);
        }
        meta.push_back(']');
    }
    meta.push_back('}');
    a.metadataJson = std::move(meta);
    a.needsReview = d.status != "posted";
    const std::string override = d.activityTypeOverride ? trim(*d.activityTypeOverride) : std::string();
    if (!override.empty()) a.activityTypeOverride = override;
    a.fxRate = d.fxRate;
    return a;
}

// Which of `ids` stored rows hold: live ones, and soft-deleted ones (which a write of the id replaces).
void storedIds(db::Executor& ex, const std::vector<std::string>& ids, std::set<std::string>& live,
               std::set<std::string>& deleted) {
    db::forEachInChunk(ids, [&](const std::string& placeholders, const db::SqlArgs& args) {
        for (const auto& r :
             ex.select("SELECT id, deleted_at IS NULL FROM activity_records WHERE id IN (" + placeholders + ")", args))
            (r.at(1).toInt() ? live : deleted).insert(r.at(0).toText());
    });
}

// While the kernel checks the rows the database thread has nothing to do: it makes the rows of the
// candidates and looks up which of their ids are live, for the write to take.
void draftWhileChecking(const std::shared_ptr<ActivityImportService::Job>& job) {
    job->db->run([job](db::Executor& ex) {
        std::vector<ActivityRecordsCompanion> rows(job->order.size());
        // The time of writing is the write's.
        const DateTime placeholder;
        fillSideBySide(rows.size(), 2048, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) rows[k] = importedActivityRow(*job, job->order[k], placeholder);
        });
        std::vector<std::string> ids;
        ids.reserve(rows.size());
        for (const auto& r : rows) ids.push_back(r.id.value());
        const auto writes = ex.writeMark();
        std::set<std::string> live;
        std::set<std::string> deleted;
        storedIds(ex, ids, live, deleted);
        job->drafted = std::move(rows);
        job->liveAtDraft = std::move(live);
        job->deletedAtDraft = std::move(deleted);
        job->writesAtDraft = writes;
    });
}

}  // namespace

void ActivityImportService::validate(const std::shared_ptr<Job>& job) {
    const int n = static_cast<int>(job->order.size());
    auto accept = [job] {
        for (std::size_t index : job->order) {
            const auto& c = job->candidates[index];
            if (const auto it = job->kernelIssues.find(c.row->row); it != job->kernelIssues.end())
                job->failedRows.push_back(ImportRow{c.row->row, c.row->draft, c.row->values, {it->second}});
            else
                job->accepted.push_back(index);
        }
        write(job);
    };
    if (!job->request) return accept();

    job->report(ImportCommitPhase::validating, 0, n, "准备校验");
    QFuture<std::shared_ptr<const KernelResult>> run;
    try {
        // The callback holds the job weakly: an executor that keeps its jobs' callbacks would otherwise keep
        // the job, which holds the executor, alive for good. The continuation below keeps it alive meanwhile.
        run = job->executor->run(job->request, [weak = std::weak_ptr<Job>(job), n](const KernelProgress& p) {
            if (const auto held = weak.lock())
                held->report(ImportCommitPhase::validating, p.done, p.total < 1 ? n : p.total,
                             kernelStageLabel(p.stage));
        });
    } catch (...) {
        return fail(job, std::current_exception());
    }
    draftWhileChecking(job);
    whenFinished(
        run, job->context.get(),
        [job, n, accept](QFuture<std::shared_ptr<const KernelResult>> f) {
            try {
                auto result = f.takeResult();
                std::map<std::string, ActivityIssue> byActivity;
                for (const auto& issue : result->issues()) byActivity[issue.activityId] = issue;
                for (std::size_t index : job->order) {
                    const auto& c = job->candidates[index];
                    const int row = c.row->row;
                    const auto it = byActivity.find("import-" + intText(row));
                    if (it == byActivity.end()) continue;
                    const ActivityDraft& d = *c.row->draft;
                    switch (it->second.kind) {
                        case ActivityIssueKind::rejected: {
                            const bool trade = d.type == ActivityType::buy || d.type == ActivityType::sell ||
                                               d.type == ActivityType::split;
                            if (trade && !d.symbol)
                                job->kernelIssues[row] = rowIssue(ImportIssueCode::assetRequired, row, ActivityField::symbol);
                            else
                                job->kernelIssues[row] = rowIssue(ImportIssueCode::unknown, row, std::nullopt);
                            break;
                        }
                        case ActivityIssueKind::oversold:
                            job->kernelIssues[row] = rowIssue(ImportIssueCode::oversell, row, ActivityField::quantity);
                            break;
                        case ActivityIssueKind::missingAmount:
                            break;
                    }
                }
                releaseAside(std::move(result));
            } catch (...) {
                return fail(job, unwrapFutureException(std::current_exception()));
            }
            releaseAside(std::move(job->request));  // the ledger copy is not needed any more
            job->report(ImportCommitPhase::validating, n, n, "校验完成");
            accept();
        },
        [job] { job->out.reportCanceled(), job->out.reportFinished(); });
}

std::vector<ImportRunRowRecordsCompanion> ActivityImportService::runRowRecords(const std::shared_ptr<Job>& job) {
    std::map<int, const ImportRow*> rejected;
    for (const auto& r : job->failedRows) rejected[r.row] = &r;
    std::vector<ImportRunRowRecordsCompanion> rowRecords;
    auto codes = [](const std::vector<ImportIssue>& issues) {
        std::string out;
        for (const auto& i : issues) {
            if (!out.empty()) out.push_back(',');
            out += memberName(i.code);
        }
        return out;
    };
    auto isSkipped = [&](int row) {
        const auto it = job->candidateOfRow.find(row);
        return it != job->candidateOfRow.end() && job->candidates[it->second].skipped;
    };
    const auto& allRows = job->result->rows;
    rowRecords.resize(allRows.size());
    fillSideBySide(allRows.size(), 2048, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const ImportRow& row = allRows[k];
            ImportRunRowRecordsCompanion& r = rowRecords[k];
            r.id = job->runId + ":" + intText(row.row);
            r.runId = job->runId;
            r.rowNumber = row.row;
            const auto written = job->writtenIds.find(row.row);
            const auto failed = rejected.find(row.row);
            const bool skipped = isSkipped(row.row);
            r.isValid = written != job->writtenIds.end();
            r.needsReview = failed != rejected.end() || !row.issues.empty() || skipped;
            const std::string error = failed != rejected.end() ? codes(failed->second->issues) : codes(row.issues);
            r.error = error.empty() ? std::optional<std::string>() : std::optional<std::string>(error);
            r.duplicateOf =
                skipped
                    ? std::optional<std::string>(job->candidates[job->candidateOfRow.find(row.row)->second].contentKey)
                    : std::nullopt;
            std::string values;
            appendValuesJson(values, row.values);
            r.sourceValuesJson = std::move(values);
            r.draftJson = row.draft ? std::optional<std::string>(row.draft->toJsonText()) : std::nullopt;
            r.acceptedActivityId =
                written != job->writtenIds.end() ? std::optional<std::string>(written->second) : std::nullopt;
        }
    });
    return rowRecords;
}

// The run's row and issue records, and its final counts; inside the write's transaction.
void ActivityImportService::finishRun(const std::shared_ptr<Job>& job, db::Executor& ex,
                                      std::vector<ImportRunRowRecordsCompanion> rowRecords,
                                      const std::function<void()>& afterPart) {
    const DateTime finished = job->clock->nowUtc();
    std::vector<ImportIssueRecordsCompanion> issueRecords;
    int k = 0;
    auto addIssue = [&](const ImportIssue& i, int row) {
        auto r = ImportIssueRecordsCompanion::insert(job->runId + ":" + intText(row) + ":" + intText(k++),
                                                     job->runId, row, std::string(memberName(i.code)), finished);
        r.rowId = job->runId + ":" + intText(row);
        r.field = i.field ? std::optional<std::string>(std::string(memberName(*i.field))) : std::nullopt;
        r.message = i.value ? i.value
                    : i.maxRows ? std::optional<std::string>(intText(*i.maxRows))
                                : std::nullopt;
        issueRecords.push_back(std::move(r));
    };
    for (const auto& r : job->failedRows)
        for (const auto& i : r.issues) addIssue(i, r.row);
    for (const auto& r : job->result->rows)
        if (!r.isValid())
            for (const auto& i : r.issues) addIssue(i, r.row);
    int skippedCount = 0;
    for (const auto& c : job->candidates) {
        if (!c.skipped) continue;
        ++skippedCount;
        const int row = c.row->row;
        auto r = ImportIssueRecordsCompanion::insert(job->runId + ":" + intText(row) + ":duplicate",
                                                     job->runId, row, std::string("duplicate"), finished);
        r.rowId = job->runId + ":" + intText(row);
        issueRecords.push_back(std::move(r));
    }
    for (std::size_t start = 0; start < rowRecords.size(); start += kRunRowPart) {
        const auto from = rowRecords.begin() + static_cast<std::ptrdiff_t>(start);
        const auto to =
            rowRecords.begin() + static_cast<std::ptrdiff_t>(std::min(rowRecords.size(), start + kRunRowPart));
        ex.upsertEach(
            std::vector<ImportRunRowRecordsCompanion>(std::make_move_iterator(from), std::make_move_iterator(to)));
        if (afterPart) afterPart();
    }
    ex.upsertEach(issueRecords);
    ImportRunRecordsCompanion run;
    run.id = job->runId;
    run.status = std::string("completed");
    run.totalRows = static_cast<std::int64_t>(job->result->rows.size());
    run.validRows = static_cast<std::int64_t>(job->writtenIds.size());
    run.errorRows = static_cast<std::int64_t>(job->failedRows.size());
    run.duplicateRows = static_cast<std::int64_t>(skippedCount);
    run.finishedAt = finished;
    ex.updateByKey(run);
}

// Writes the new assets, the accepted rows with their events, the transfer links and the run's rows, issues
// and final counts in one transaction: a commit cut short anywhere leaves none of it, and its run "running"
// until the next open marks it failed.
void ActivityImportService::write(const std::shared_ptr<Job>& job) {
    QFuture<void> done = job->db->run([job](db::Executor& ex) {
        const auto point = [&job](ImportWritePoint p, int batch = 0) {
            if (job->options.onWritePoint) job->options.onWritePoint(p, batch);
        };
        const int n = static_cast<int>(job->accepted.size());
        const DateTime writingTime = job->clock->nowUtc();
        std::vector<ActivityRecordsCompanion> rows;
        if (n > 0) {
            job->report(ImportCommitPhase::writing, 0, n);
            if (job->drafted.size() == job->order.size()) {
                // Made while the kernel checked them: only the time of writing is this step's. The accepted
                // rows are those in `order` the check did not reject, in that order: the others close up.
                rows = std::move(job->drafted);
                std::size_t kept = 0;
                for (std::size_t i = 0; i < job->order.size() && kept < job->accepted.size(); ++i) {
                    if (job->order[i] != job->accepted[kept]) continue;
                    if (kept != i) rows[kept] = std::move(rows[i]);
                    rows[kept++].updatedAt = writingTime;
                }
                if (kept != job->accepted.size()) throw std::logic_error("导入的行与校验的顺序不符");
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
            } else {
                rows.resize(job->accepted.size());
                fillSideBySide(rows.size(), 2048, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k < end; ++k) rows[k] = importedActivityRow(*job, job->accepted[k], writingTime);
                });
            }
            job->drafted.clear();
        }

        const db::ActivityDao activities(*job->db);
        const bool retry = !job->options.retriedRows.empty();
        std::optional<std::string> retriedActivity;  // the live activity a retried row now stands for
        // The run's row records are built on a thread of their own while the rows go in, once it is known
        // which rows are written; joined before anything leaves this scope.
        std::vector<ImportRunRowRecordsCompanion> runRows;
        std::exception_ptr runRowsFailed;
        std::thread runRowsBuilder;
        const auto joinRunRows = [&runRowsBuilder] {
            if (runRowsBuilder.joinable()) runRowsBuilder.join();
        };
        struct Joined {
            const std::function<void()> join;
            ~Joined() { join(); }
        } joined{joinRunRows};
        ex.transaction([&] {
            // What is written goes on to the disk while the events and the run's records are written, so the
            // commit's sync finds less left (syncs during the inserts themselves held them up).
            db::FileSyncAside fileSync(ex);
            if (n > 0) {
                // Ids in use by live activities: a row re-read under other settings, or a forced duplicate, is
                // written under a fresh identity instead of replacing what is stored (and maybe edited or
                // linked). A retried row's id is its own across retries: once live, the row is imported.
                // The answer of the lookup made while the kernel checked stands while nothing was written since.
                std::set<std::string> live;
                std::set<std::string> deleted;
                if (job->writesAtDraft && ex.writeMark() == *job->writesAtDraft) {
                    live = std::move(job->liveAtDraft);
                    deleted = std::move(job->deletedAtDraft);
                } else {
                    std::vector<std::string> ids;
                    for (const auto& r : rows) ids.push_back(r.id.value());
                    storedIds(ex, ids, live, deleted);
                }
                // The keys again, now that writes are serialised: another commit may have written these rows
                // since they were looked up. Unless duplicates are forced, such rows are skipped after all.
                // When nothing at all was written since, the first lookup's answer stands.
                const bool unchanged = job->writesAtLookup && ex.writeMark() == *job->writesAtLookup;
                std::vector<std::string> keys;
                if (!unchanged) {
                    for (std::size_t index : job->accepted) {
                        keys.push_back(job->candidates[index].contentKey);
                        keys.push_back(job->candidates[index].rowKey);
                    }
                }
                const std::set<std::string> existingKeys =
                    unchanged ? std::move(job->existingKeys) : activities.existingIdempotencyKeys(ex, keys);
                // The rows kept close up in place, in their order.
                std::size_t kept = 0;
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    auto& c = job->candidates[job->accepted[k]];
                    const bool existing = existingKeys.count(c.contentKey) || existingKeys.count(c.rowKey);
                    const bool retriedBefore = retry && live.count(rows[k].id.value());
                    if (retriedBefore) retriedActivity = rows[k].id.value();
                    if ((existing && !job->options.forceDuplicates) || retriedBefore) {
                        c.skipped = true;
                        ++job->duplicates;
                        continue;
                    }
                    if (kept != k) {
                        job->accepted[kept] = job->accepted[k];
                        rows[kept] = std::move(rows[k]);
                    }
                    ++kept;
                }
                job->accepted.resize(kept);
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    const auto& c = job->candidates[job->accepted[k]];
                    const bool forced = job->options.forceDuplicates &&
                                        (existingKeys.count(c.contentKey) || existingKeys.count(c.rowKey));
                    if (!forced && !live.count(rows[k].id.value())) continue;
                    const std::string u = newUuidV4();
                    rows[k].id = "csv-force-" + u;
                    if (forced) {
                        rows[k].idempotencyKey = "force:" + u;
                        rows[k].sourceRecordId = "force:" + u;
                    }
                }

                // The assets the written rows need and no stored one matched.
                point(ImportWritePoint::beforeAssets);
                std::map<std::string, std::string> created;  // stand-in id → stored id
                for (auto& r : rows) {
                    if (!r.assetId.hasValue()) continue;
                    const std::string standIn = r.assetId.value();
                    const auto pending = job->pendingAssets.find(standIn);
                    if (pending == job->pendingAssets.end()) continue;
                    auto it = created.find(standIn);
                    if (it == created.end()) {
                        const AssetRecord asset = job->assets->findOrCreate(ex, pending->second);
                        ++job->assetsCreated;
                        job->info("[导入] 创建标的 | " + asset.symbol + " | " + asset.name +
                                  " | MIC=" + asset.exchangeMic.value_or("-") + " | " + asset.quoteCurrency);
                        it = created.emplace(standIn, asset.id).first;
                    }
                    r.assetId = it->second;
                }
                point(ImportWritePoint::afterAssets);

                for (std::size_t k = 0; k < rows.size(); ++k)
                    job->writtenIds[job->candidates[job->accepted[k]].row->row] = rows[k].id.value();
                // The change-log events of the rows, encoded from the rows as a read of them gives them back
                // (no read of what was just written), beside this thread while the rows go in; the rows stay
                // in place and are only read, by both threads.
                std::vector<std::vector<db::SyncOutboxService::EncodedEvent>> events;
                std::exception_ptr eventsFailed;
                std::thread eventsBuilder([&] {
                    try {
                        events = encodeWrittenActivities(rows);
                    } catch (...) {
                        eventsFailed = std::current_exception();
                    }
                });
                struct JoinedEvents {
                    std::thread& t;
                    ~JoinedEvents() {
                        if (t.joinable()) t.join();
                    }
                } joinedEvents{eventsBuilder};
                runRowsBuilder = std::thread([&] {
                    try {
                        runRows = runRowRecords(job);
                    } catch (...) {
                        runRowsFailed = std::current_exception();
                    }
                });
                const int written = static_cast<int>(rows.size());
                // The insert trigger's markers, row by row, cost a third of the inserts: unless a row replaces a
                // deleted one, they are written from the new rows at once.
                std::optional<db::BulkProjectionMarkers> markers;
                if (std::none_of(rows.begin(), rows.end(),
                                 [&deleted](const ActivityRecordsCompanion& r) { return deleted.count(r.id.value()); }))
                    markers.emplace(ex, std::initializer_list{db::BulkProjectionMarkers::List::activities},
                                    db::BulkProjectionMarkers::Rows::appended);
                int batch = 0;
                const std::span<const ActivityRecordsCompanion> all(rows);
                for (std::size_t start = 0; start < rows.size(); start += kWriteBatch) {
                    const std::size_t end = std::min(rows.size(), start + kWriteBatch);
                    activities.insertInPlace(ex, all.subspan(start, end - start));
                    job->report(ImportCommitPhase::writing, static_cast<int>(end), written);
                    point(ImportWritePoint::afterBatch, ++batch);
                }
                if (markers) markers->finish();
                eventsBuilder.join();
                if (eventsFailed) std::rethrow_exception(eventsFailed);
                const db::SyncOutboxService outbox(*job->db, *job->clock);
                for (auto& chunk : events) {
                    outbox.recordEncodedActivities(ex, std::move(chunk));
                    fileSync.start();
                }
                rows.clear();

                if (written > 0) {
                    point(ImportWritePoint::beforeLinking);
                    job->report(ImportCommitPhase::linking, 0, written);
                    // Joins this transaction (the linker runs inline on this thread).
                    TransferLinkerService linker(*job->db, *job->clock, job->logger);
                    std::vector<std::string> linked;
                    for (std::size_t index : job->accepted) {
                        const std::string& id = job->candidates[index].account->id;
                        if (std::find(linked.begin(), linked.end(), id) != linked.end()) continue;
                        linked.push_back(id);
                        linker.linkAccount(id).waitForFinished();
                    }
                }
            }
            point(ImportWritePoint::beforeRunRecords);
            if (runRowsBuilder.joinable()) {
                joinRunRows();
                if (runRowsFailed) std::rethrow_exception(runRowsFailed);
            } else {
                runRows = runRowRecords(job);
            }
            fileSync.start();
            finishRun(job, ex, std::move(runRows), [&fileSync] { fileSync.start(); });
            if (retry) {
                const std::optional<std::string> imported =
                    !job->writtenIds.empty() ? std::optional<std::string>(job->writtenIds.begin()->second)
                                             : retriedActivity;
                if (imported) {
                    for (const std::string& rowId : job->options.retriedRows) {
                        ImportRunRowRecordsCompanion r;
                        r.id = rowId;
                        r.isValid = true;
                        r.needsReview = false;
                        r.error = std::nullopt;
                        r.acceptedActivityId = *imported;
                        ex.updateByKey(r);
                    }
                }
            }
            point(ImportWritePoint::beforeCommit);
        });
        point(ImportWritePoint::afterCommit);
        job->info("[导入] ImportRun 完成 | id=" + job->runId + " | 总行数=" + intText(job->result->rows.size()) +
                  " | 接受=" + intText(job->writtenIds.size()) + " | 失败=" +
                  intText(job->failedRows.size()));
    });

    whenFinished(
        done, job->context.get(),
        [job](QFuture<void> f) {
            try {
                f.waitForFinished();
            } catch (...) {
                return fail(job, std::current_exception());
            }
            ImportCommitResult r;
            r.imported = static_cast<int>(job->writtenIds.size());
            r.duplicates = job->duplicates;
            r.failed = static_cast<int>(job->failedRows.size());
            r.assetsCreated = job->assetsCreated;
            r.failedRows = std::move(job->failedRows);
            job->report(ImportCommitPhase::done, r.imported, r.imported);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  job->started)
                                .count();
            job->info("[导入] 完成 | 账户=" + job->account.name + " | 导入=" + intText(r.imported) +
                      " | 重复=" + intText(r.duplicates) + " | 失败=" + intText(r.failed) +
                      " | 创建标的=" + intText(r.assetsCreated) + " | 耗时=" + intText(ms) + "ms");
            job->releaseLarge();
            job->out.reportAndMoveResult(std::move(r));
            job->out.reportFinished();
        },
        [job] { job->out.reportCanceled(), job->out.reportFinished(); });
}

// A run that stops with an error is marked failed (best effort) before the error reaches the caller.
void ActivityImportService::fail(const std::shared_ptr<Job>& job, std::exception_ptr error) {
    error = unwrapFutureException(error);
    auto finish = [job, error] {
        job->releaseLarge();
        job->out.reportException(error);
        job->out.reportFinished();
    };
    if (!job->runInserted) return finish();
    if (job->logger) job->logger->error("[导入] 失败 | id=" + job->runId, describeException(error));
    const std::string text = describeException(error);
    const DateTime at = job->clock->nowUtc();
    QFuture<void> marked = job->db->run([runId = job->runId, text, at](db::Executor& ex) {
        ImportRunRecordsCompanion run;
        run.id = runId;
        run.status = std::string("failed");
        run.error = text;
        run.finishedAt = at;
        ex.updateByKey(run);
    });
    whenFinished(marked, job->context.get(), [finish](const QFuture<void>&) { finish(); }, finish);
}

const Provider<std::shared_ptr<ActivityImportService>> activityImportServiceProvider{
    "activityImportServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        std::shared_ptr<KernelExecutor> executor = createKernelExecutor();
        ref.onDispose([executor] { executor->dispose(); });
        auto logger = ref.watch(taggedLoggerProvider("导入"));
        auto assets = std::shared_ptr<AssetRepository>(new AssetRepository(*database, systemClock(), logger),
                                                       [database](AssetRepository* r) { delete r; });
        return std::shared_ptr<ActivityImportService>(
            new ActivityImportService(database, assets, executor, systemClock(), logger),
            [database](ActivityImportService* s) { delete s; });
    }};

}  // namespace qv
