// The snapshot plaintext: what its lines carry and leave out, and how a text is read back into apply events.
#include "core/database/app_database.h"
#include "core/database/sync/sync_payloads.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/domain/sync/hlc.h"
#include "core/text/number_text.h"
#include "core/text/outside_json.h"
#include "features/settings/data/test_data_service.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/sync_snapshot_codec_io.h"
#include "features/sync/data/sync_snapshot_file.h"
#include "features/sync/domain/sync_snapshot_types.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qv {
namespace {

// Joins the lines just as the sink gets them and adds no separator, so the line feeds the tests
// find in the text come from writeSyncSnapshotLines itself. The call waits for the database run to
// end before it returns.
std::string snapshotFileText(db::AppDatabase& db) {
    return db.run([](db::Executor& ex) {
        std::string text;
        writeSyncSnapshotLines(ex, [&](std::string_view line) { text.append(line); });
        return text;
    }).result();
}

// The live synced rows of a database in their payload form, by id.
std::vector<std::string> snapshotFileLiveRows(db::AppDatabase& db) {
    // Two databases are compared by position in this list, so each query has a fixed order: by id,
    // or by key for preferences. Without it, equal contents could differ only in row order.
    return db.run([](db::Executor& ex) {
        std::vector<std::string> out;
        for (const auto& r : ex.selectRows<PlatformRecord>("WHERE deleted_at IS NULL ORDER BY id"))
            out.push_back(SyncPayloads::platform(r));
        for (const auto& r : ex.selectRows<AssetRecord>("WHERE deleted_at IS NULL ORDER BY id"))
            out.push_back(SyncPayloads::asset(r));
        for (const auto& r : ex.selectRows<AccountRecord>("WHERE deleted_at IS NULL ORDER BY id"))
            out.push_back(SyncPayloads::account(r));
        for (const auto& r : ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL ORDER BY id"))
            out.push_back(SyncPayloads::activity(r));
        // Only manual quotes are synced, so market quotes are left out here as they are in the
        // snapshot.
        for (const auto& r : ex.selectRows<QuoteRecord>("WHERE source = 'manual' ORDER BY id"))
            out.push_back(SyncPayloads::manualQuote(r));
        // Unlike the first four queries, this one doesn't filter on deleted_at, so a caller must
        // remove soft-deleted holdings snapshots first if they shouldn't count. Positions and
        // balances are folded into their parent's payload, the same shape a snapshot line has.
        for (const auto& r : ex.selectRows<HoldingsSnapshotRecord>("ORDER BY id"))
            out.push_back(SyncPayloads::holdingsSnapshot(
                r, ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = ? ORDER BY id", {r.id}),
                ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = ? ORDER BY id", {r.id})));
        // An applied preference takes the time it was written, not the one it came with.
        for (const auto& r : ex.selectRows<AppKvData>("ORDER BY key")) out.push_back(r.key + "=" + r.value);
        return out;
    }).result();
}

// Goes the whole way round: seed a source, add rows that must and must not travel, write the text,
// check its lines, apply it to an empty database, then compare the live rows of both sides.
TEST(SyncSnapshotFile, CarriesEveryLiveSyncedRowOnceAndRestoresThemIntoAnEmptyDatabase) {
    qv::testing::TempDir dir;
    qv::testing::FakeClock clock(DateTime::utc(2025, 1, 10, 9));
    auto source = db::testing::openDatabase(dir.file("source.sqlite"));
    db::testing::await(TestDataService(source, clock).seed());
    source->run([&](db::Executor& ex) {
          const DateTime t = DateTime::utc(2025, 1, 5);
          // A copy of a seeded account, so every other column holds a usable value and only the id
          // and the deletion time set it apart.
          auto gone = ex.selectRows<AccountRecord>().front();
          gone.id = "acc-gone";
          gone.deletedAt = t;
          ex.insertRow(gone);
          const auto account = ex.selectRows<AccountRecord>().front().id;
          const auto asset = ex.selectRows<AssetRecord>().front().id;
          ex.insertRow(HoldingsSnapshotRecord{"hs-live", account, t, "manual", t, t, std::nullopt});
          // The last field is the deletion time: empty for hs-live, set here. This row must
          // therefore stay out of the text while hs-live goes in.
          ex.insertRow(HoldingsSnapshotRecord{"hs-gone", account, t.addSeconds(-86400), "manual", t, t, t});
          for (const char* id : {"pos-1", "pos-2"})
              ex.insertRow(SnapshotPositionRecord{id, "hs-live", asset, *Decimal::parse("3"), std::nullopt, "USD",
                                                  std::nullopt, std::nullopt, std::nullopt});
          // The position has no deletion mark of its own. It must stay out because the holdings
          // snapshot it belongs to is deleted.
          ex.insertRow(SnapshotPositionRecord{"pos-gone", "hs-gone", asset, *Decimal::parse("1"), std::nullopt, "USD",
                                              std::nullopt, std::nullopt, std::nullopt});
          ex.insertRow(SnapshotBalanceRecord{"bal-1", "hs-live", "cash", "USD", *Decimal::parse("10.5"), std::nullopt,
                                             std::nullopt});
          // Clears any seeded manual quotes, so that q-manual is the only quote the snapshot may
          // carry.
          ex.execute("DELETE FROM quote_records WHERE source = 'manual'");
          ex.insertRow(QuoteRecord{"q-manual", asset, t, *Decimal::parse("101.25"), std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, "USD", "manual", false, std::nullopt, t,
                                   std::nullopt, std::nullopt});
          ex.execute("INSERT INTO app_kv (key, value) VALUES ('base_currency', 'USD')");
          ex.insertRow(PlatformRecord{"pf-1", "Broker", "broker", std::nullopt, std::nullopt, std::nullopt, 0, true, t, t,
                                      std::nullopt});
      }).waitForFinished();

    const std::string text = snapshotFileText(*source);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> entities;
    int positionsInside = 0;
    // Each pass cuts from `at` to the next line feed and steps one past it, so the walk relies on
    // the closing line feed checked above.
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        // ordered_json keeps the keys in the order of the text. The default json type sorts them,
        // and since entity, entityId, payload is also alphabetical order, a writer that changed
        // the order would go unnoticed.
        const auto line = nlohmann::ordered_json::parse(text.substr(at, end - at));
        std::vector<std::string> keys;
        for (const auto& [key, value] : line.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"entity", "entityId", "payload"}));
        // Adds a kind only when it differs from the one before, so the list shows the groups in
        // order. A kind that came back after another group would appear twice and fail the
        // comparison below.
        if (entities.empty() || entities.back() != line["entity"]) entities.push_back(line["entity"]);
        const std::string id = line["entityId"];
        // The rfind at position 0 is a prefix test: no line may have a position as its own entity,
        // because positions travel inside their holdings snapshot.
        EXPECT_TRUE(id != "acc-gone" && id != "hs-gone" && id.rfind("pos-", 0) != 0) << id;
        if (id == "hs-live") positionsInside = static_cast<int>(line["payload"]["positions"].size());
        at = end + 1;
    }
    // Parents before the rows that refer to them; market quotes and soft-deleted rows stay out.
    EXPECT_EQ(entities, (std::vector<std::string>{"platform", "asset", "account", "holdings_snapshot", "activity",
                                                  "manual_quote", "app_preference"}));
    // Counts pos-1 and pos-2 inside hs-live. It would still be 0 if that line were missing, so
    // this also proves the line is there.
    EXPECT_EQ(positionsInside, 2);

    auto target = db::testing::openDatabase(dir.file("target.sqlite"));
    auto events = parseSyncSnapshotLines(text, "snap_x", 7, "dev-b", 1'800'000'000'000);
    ASSERT_FALSE(events.empty());
    // Line indexes start at 0, so the second line gives 1. The id is "snap_" + "snap_x" + "_1",
    // and the same 1 is the counter of the event's hlc.
    EXPECT_EQ(events[1].id, "snap_snap_x_1");
    EXPECT_EQ(events[1].hlc, Hlc(1'800'000'000'000, 1, "dev-b").encode());
    // The clearing function is passed in so that it runs as part of the apply. The result must
    // equal the number of events, which means that not one was skipped.
    EXPECT_EQ(db::testing::await(SyncApplyService(target, clock).applyBatch(events, clearSyncedTablesForSnapshot, true)),
              static_cast<int>(events.size()));
    // Brings the source down to what a snapshot carries, since snapshotFileLiveRows also lists
    // deleted holdings snapshots. The positions go before the parent row they refer to.
    source->run([](db::Executor& ex) {
          ex.execute("DELETE FROM snapshot_position_records WHERE snapshot_id = 'hs-gone'");
          ex.execute("DELETE FROM holdings_snapshot_records WHERE deleted_at IS NOT NULL");
          ex.execute("DELETE FROM quote_records WHERE source <> 'manual'");
      }).waitForFinished();
    const auto restored = snapshotFileLiveRows(*target), original = snapshotFileLiveRows(*source);
    // Stops here if the counts differ, because the loop below indexes `restored` by the size of
    // `original`.
    ASSERT_EQ(restored.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) EXPECT_EQ(restored[i], original[i]) << i;
}

TEST(SyncSnapshotFile, ReadsLinesCountingBlankOnesAndRefusesAnyBadLine) {
    const std::string line = R"({"entity":"platform","entityId":"p1","payload":{"id":"p1", "name":"B"}})";
    // Four lines: 0 is empty, 1 holds the entry and ends in "\r\n", 2 is two spaces ended by a
    // lone "\r", 3 holds the entry again. Blank lines give no event but use up an index, hence the
    // ids 1 and 3. "\r\n" must count as one end, or the last index would be 4.
    const auto events = parseSyncSnapshotLines("\n" + line + "\r\n  \r" + line + "\n", "snap_9", 4, "dev", 5);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, "snap_snap_9_1");
    EXPECT_EQ(events[1].id, "snap_snap_9_3");
    EXPECT_EQ(events[1].hlc, Hlc(5, 3, "dev").encode());
    // The space after the comma in the source line is gone: the payload is written out again in
    // compact form.
    EXPECT_EQ(events[0].payload, R"({"id":"p1","name":"B"})");
    EXPECT_EQ(events[0].seq, 4);
    EXPECT_TRUE(parseSyncSnapshotLines("", "s", 1, "d", 1).empty());

    struct Case {
        std::string text;
        std::string failure;
    };
    // Three layers of refusal. Valid JSON that isn't an object is a bad line; an object with an
    // unknown entity, or with a missing, empty or wrongly typed field, is a bad entry; text the
    // JSON reader itself refuses ends in its own error. The 200 nested arrays are well-formed, so
    // they are refused for their depth. "holdingsSnapshot" fails because the entity is spelled
    // holdings_snapshot.
    const Case cases[] = {
        {"[1]", SyncSnapshotException::kInvalidLine},
        {"\"text\"", SyncSnapshotException::kInvalidLine},
        {R"({"entity":"spaceship","entityId":"x","payload":{}})", SyncSnapshotException::kInvalidEntry},
        {R"({"entity":"holdingsSnapshot","entityId":"x","payload":{}})", SyncSnapshotException::kInvalidEntry},
        {R"({"entity":7,"entityId":"x","payload":{}})", SyncSnapshotException::kInvalidEntry},
        {R"({"entityId":"x","payload":{}})", SyncSnapshotException::kInvalidEntry},
        {R"({"entity":"asset","entityId":"","payload":{}})", SyncSnapshotException::kInvalidEntry},
        {R"({"entity":"asset","entityId":3,"payload":{}})", SyncSnapshotException::kInvalidEntry},
        {R"({"entity":"asset","entityId":"x","payload":"{}"})", SyncSnapshotException::kInvalidEntry},
        {R"({"entity":"asset","entityId":"x"})", SyncSnapshotException::kInvalidEntry},
        {R"({"entity":"asset","entityId":"x","payload":{})", "json"},
        {std::string(200, '[') + std::string(200, ']'), "json"},
    };
    for (const auto& c : cases) {
        // Stays "none" if nothing is thrown, so a bad line that is accepted shows up as a mismatch
        // too.
        std::string failure = "none";
        try {
            // A good line comes first, so the call must fail as a whole even though an event could
            // already be made.
            parseSyncSnapshotLines(line + "\n" + c.text + "\n", "s", 1, "d", 1);
        } catch (const SyncSnapshotException& e) {
            failure = e.message();
        } catch (const OutsideJsonError&) {
            failure = "json";
        }
        EXPECT_EQ(failure, c.failure) << c.text;
    }
}

// Lines of every length up to past two words, each ended by one of the three ends in turn (blank lines
// between some): every line is found, with its own index.
TEST(SyncSnapshotFile, FindsEveryLineEndWhereverItFalls) {
    const char* const ends[] = {"\n", "\r", "\r\n"};
    std::string text;
    std::vector<std::string> ids;
    int index = 0;
    // Each line is one byte longer than the last. As 8 and 3 share no factor, the 24 lengths pair
    // every line length modulo 8 with each of the three ends once.
    for (int length = 0; length < 24; ++length) {
        // One longer than `length`, because an empty entityId is refused.
        const std::string id(static_cast<std::size_t>(length) + 1, 'x');
        text += R"({"entity":"platform","entityId":")" + id + R"(","payload":{"id":"p"}})";
        text += ends[length % 3];
        ids.push_back(id + "@" + intText(std::int64_t(index++)));
        if (length % 5 == 4) {
            // The spaces keep this blank line apart from the end before it; a "\r" directly
            // followed by "\n" would read as a single end. After length 4 (index 4) the blank line
            // takes index 5, so length 5 gets index 6.
            text += std::string(static_cast<std::size_t>(length), ' ') + ends[(length + 1) % 3];
            ++index;
        }
    }
    std::vector<std::string> read;
    for (const auto& e : parseSyncSnapshotLines(text, "s", 1, "d", 1))
        read.push_back(e.entityId + "@" + e.id.substr(std::string("snap_s_").size()));
    EXPECT_EQ(read, ids);
}

TEST(SyncSnapshotFile, ALargeTextKeepsItsLineOrderAndFailsOnABadLineAnywhere) {
    const std::string line = R"({"entity":"asset","entityId":"a","payload":{"id":"a"}})";
    std::string text;
    for (int i = 0; i < 90'000; ++i) text += (i % 1000 == 999 ? std::string() : line) + "\n";
    const auto events = parseSyncSnapshotLines(text, "s", 1, "d", 1);
    ASSERT_EQ(events.size(), 90'000u - 90u);
    // Counters come from the line indexes, so strictly rising values prove that the events are in
    // text order with no line repeated. Gaps are expected where lines are blank.
    for (std::size_t i = 1; i < events.size(); ++i)
        ASSERT_LT(Hlc::tryParse(events[i - 1].hlc)->counter, Hlc::tryParse(events[i].hlc)->counter) << i;
    EXPECT_EQ(events.back().id, "snap_s_89998");

    // Two bad lines far apart: the earlier one is the failure.
    std::string bad = text;
    const auto lineAt = [&](int n) { return static_cast<std::size_t>(n) * (line.size() + 1) - (n / 1000) * line.size(); };
    // Both replacements are padded with spaces to the length of a normal line, so no offset moves.
    // The two fail in different ways, this one as a bad entry and the earlier one as a bad line,
    // so the message tells which was reported.
    bad.replace(lineAt(80'000), line.size(), R"({"entity":"x","entityId":"a","payload":{}})" + std::string(line.size() - 42, ' '));
    bad.replace(lineAt(30'000), line.size(), "[1]" + std::string(line.size() - 3, ' '));
    try {
        parseSyncSnapshotLines(bad, "s", 1, "d", 1);
        ADD_FAILURE() << "read";
    } catch (const SyncSnapshotException& e) {
        EXPECT_EQ(e.message(), SyncSnapshotException::kInvalidLine);
    }
}

// Flattens id, entityId, hlc and payload into one string per event, so that whole lists can be
// compared and a mismatch can be read in the output.
std::vector<std::string> snapshotReaderEventTexts(const std::vector<SyncApplyEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.id + "|" + e.entityId + "|" + e.hlc + "|" + e.payload);
    return out;
}

// Runs of lines cut from pieces of any size (down to a byte, so a "\r\n" and a UTF-8 letter fall across
// pieces) give the events of the whole text, in order and with the same indexes; the first bad line is the
// failure even when later runs fail too, and a bad byte in a later run is told.
TEST(SyncSnapshotFile, ALineReaderFedInPiecesGivesWhatTheWholeTextGives) {
    const char* const ends[] = {"\n", "\r", "\r\n"};
    std::string text;
    for (int i = 0; i < 120; ++i) {
        text += R"({"entity":"platform","entityId":"p)" + intText(std::int64_t(i)) +
                R"(","payload":{"id":"p","name":"caf\u00e9 Ã© ä¸­","n":[1.50,-3]}})";
        text += ends[i % 3];
        // The blank line may have no spaces at all. After i = 52 the text runs "\r" then "\r\n",
        // which is still two ends, so pieces that split it must not lose or add an index.
        if (i % 7 == 3) text += std::string(static_cast<std::size_t>(i % 4), ' ') + ends[(i + 1) % 3];
    }
    const auto whole = snapshotReaderEventTexts(parseSyncSnapshotLines(text, "s", 2, "d", 9));
    ASSERT_EQ(whole.size(), 120u);

    // The order matters: finish waits for every run, and the UTF-8 answer is stored before
    // takeEvents, which may throw. A caller thus gets the flag even when the text fails.
    const auto read = [](const std::string& t, std::size_t piece, std::size_t part, bool* utf8 = nullptr) {
        SyncSnapshotLineReader reader("s", 2, "d", 9, part);
        for (std::size_t at = 0; at < t.size(); at += piece) reader.add(std::string_view(t).substr(at, piece));
        reader.finish();
        if (utf8) *utf8 = reader.wellFormedUtf8();
        return reader.takeEvents();
    };
    // The sizes run from one byte to 5000 per piece, and from a run size of one byte to one larger
    // than the whole text, so both many small runs and a single large one must match.
    for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u, 5000u})
        for (const std::size_t part : {1u, 5u, 64u, 300u, 100000u}) {
            SCOPED_TRACE("piece " + intText(piece) + ", part " + intText(part));
            bool utf8 = false;
            EXPECT_EQ(snapshotReaderEventTexts(read(text, piece, part, &utf8)), whole);
            EXPECT_TRUE(utf8);
        }

    std::string bad = text;
    // The later bad line goes in first, so that it lands near three quarters whatever is added
    // before it. Inserting just after a "\n" makes each addition a line of its own. Only the
    // earlier one, "[1]", gives kInvalidLine.
    bad.insert(bad.find('\n', bad.size() * 3 / 4) + 1, "{\"entity\":\"x\",\"entityId\":\"a\",\"payload\":{}}\n");
    bad.insert(bad.find('\n', bad.size() / 4) + 1, "[1]\n");
    for (const std::size_t part : {1u, 64u, 100000u}) {
        try {
            read(bad, 13, part);
            ADD_FAILURE() << "read with parts of " << part;
        } catch (const SyncSnapshotException& e) {
            EXPECT_EQ(e.message(), SyncSnapshotException::kInvalidLine) << part;
        }
    }
    std::string notUtf8 = text;
    // The byte 0xFF can't occur in UTF-8, and 30 bytes from the end puts it in the last line, well
    // after the first runs have been handed on.
    notUtf8.insert(notUtf8.size() - 30, "\xff");
    // Starts as true, so the false checked below can only have been written by the reader.
    bool utf8 = true;
    EXPECT_THROW(read(notUtf8, 17, 64, &utf8), OutsideJsonError);  // the caller asks for the UTF-8 first
    EXPECT_FALSE(utf8);
}

// Decompressed in pieces, a snapshot text comes out whole; a stream cut short still fails after its pieces.
TEST(SyncSnapshotFile, AGzipStreamDecodedInPiecesIsTheWholeText) {
    std::string text;
    for (int i = 0; i < 40'000; ++i) text += "line " + intText(std::int64_t(i)) + "\n";
    const std::string packed = gzipEncode(text);
    std::string joined;
    std::size_t pieces = 0;
    gzipDecodeInPieces(packed, text.size(), [&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
    });
    EXPECT_EQ(joined, text);
    // Makes sure the decoder really splits its output; with a single piece the comparison above
    // would prove little.
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(gzipDecode(packed), text);
    // The exact size passes and one byte less throws, so the size argument is a bound that the
    // decoded text may reach but not exceed.
    EXPECT_THROW(gzipDecodeInPieces(packed, text.size() - 1, [](std::string_view) {}), GzipFormatException);
    // A gzip stream ends in an 8-byte trailer, so dropping 9 bytes also cuts into the compressed
    // data. The last check covers the opposite case, a byte left over after the end of the stream.
    EXPECT_THROW(gzipDecodeInPieces(std::string_view(packed).substr(0, packed.size() - 9), text.size(),
                                    [](std::string_view) {}),
                 GzipFormatException);
    EXPECT_THROW(gzipDecodeInPieces(packed + "x", text.size(), [](std::string_view) {}), GzipFormatException);
}

TEST(SyncSnapshotFile, TellsWellFormedUtf8) {
    // The short cases cover a sequence cut off, a stray continuation byte, overlong forms, a
    // surrogate (\xed\xa0\x80 would be U+D800) and a value past U+10FFFF. In the long ones the
    // position counts: after 7 letters a three-byte character crosses an eight-byte bound, and
    // after 15 a lone lead byte is the last byte of a full block, with nothing after it to
    // complete it.
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},         {"\xc3\xa9t\xc3\xa9", true},     {"\xe4\xb8\xad\xf0\x9f\x98\x80", true},
        {"\xc3", false},         {"\xc0\xaf", false},              {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false}, {"\xe0\x80\xaf", false},      {"\xff", false},
        {"a\x80", false},
        // Long ASCII runs around the bytes that matter, on and off eight-byte bounds.
        {std::string(16, 'a') + "\xc3\xa9" + std::string(9, 'b'), true},
        {std::string(7, 'a') + "\xe4\xb8\xad" + std::string(8, 'b'), true},
        {std::string(15, 'a') + "\xc3", false},
        {std::string(16, 'a') + "\xff", false},
        {std::string(8, 'a') + "\xc3" + std::string(8, 'b'), false},
        {std::string(24, 'a') + "\x80" + std::string(7, 'b'), false},
    };
    for (const auto& [bytes, ok] : cases) EXPECT_EQ(isWellFormedUtf8(bytes), ok) << bytes;
}

}  // namespace
}  // namespace qv
