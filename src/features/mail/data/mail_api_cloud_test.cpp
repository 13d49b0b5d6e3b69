// MailApi against the real cloud service, with the mail server's deliveries played into a Maildir.
#include "features/mail/data/mail_api.h"

#include "core/async/continue_on.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/text/number_text.h"
#include "features/sync/data/sync_wire_types.h"

#include "support/mail_api_client.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Builds a CRLF message with only the subject and body varying. The Return-Path and From addresses
// differ, so a test can tell which of the two the service reports as the sender. The Date of 10:15
// +0100 is 09:15 UTC.
std::string mailCloudMessage(const std::string& subject, const std::string& body = "Bought 10 ACME at 12.50\r\n") {
    return "Return-Path: <bounce@broker.example>\r\n"
           "From: \"Broker Desk\" <desk@broker.example>\r\n"
           "To: someone@mail.localhost\r\n"
           "Subject: " + subject + "\r\n"
           "Date: Tue, 05 Mar 2024 10:15:00 +0100\r\n"
           "\r\n" + body;
}

// Each test starts with its own service and mail directory, signed in as ana but without a
// mailbox. Tests act as client through api and as mail server through deliver(), which writes
// straight into the directory the service reads.
class MailCloudTest : public ::testing::Test {
protected:
    MailCloudTest() : cloud(cloudOptions()) {
        token = cloud.signIn("ana", "ana-laptop").value("accessToken", "");
        api = apiWithToken(token);
    }

    // Runs while cloud is being constructed, so it may use mailRoot but not token or api.
    // maildirOf() rebuilds the same mail path, so the two must change together.
    cloud::CloudOptions cloudOptions() {
        cloud::CloudOptions options;
        options.mailRoot = (mailRoot.path() / "mail").string();
        // The retention test moves the clock on by four days in all, and the one token from the
        // constructor has to stay valid throughout.
        options.accessTokenSeconds = 365LL * 24 * 3600;  // the clock moves on by days
        return options;
    }

    // An empty bearer gives a client without a session.
    std::shared_ptr<MailApi> apiWithToken(const std::string& bearer) {
        return testing::mailApiAt("http://127.0.0.1:" + intText(cloud.port), bearer);
    }

    // The directory is named after the part of the address before the @. It follows the
    // MailboxInfo passed in, so a copy taken before a rotation still leads to the old directory.
    fs::path maildirOf(const MailboxInfo& box) const {
        return mailRoot.path() / "mail" / box.address.substr(0, box.address.find('@'));
    }

    // As a mail server delivers: written into tmp/, then moved into new/.
    void deliver(const MailboxInfo& box, const std::string& name, const std::string& bytes) {
        // The inner scope closes the stream before the rename, so the complete file appears in
        // new/ in one step and the service cannot pick up a half-written mail.
        const fs::path dir = maildirOf(box);
        {
            std::ofstream out(dir / "tmp" / name, std::ios::binary);
            out << bytes;
        }
        fs::rename(dir / "tmp" / name, dir / "new" / name);
    }

    // Collects all pages of a listing, asking the service anew on each call. The first request has
    // no cursor. The loop ends when hasMore is false, whatever nextCursor holds, or when there is
    // no next cursor to follow.
    std::vector<MailItem> everything(const std::string& status) {
        std::vector<MailItem> all;
        std::optional<std::string> cursor;
        do {
            MailPage page = testing::awaitMailCall(api->list(status, cursor));
            all.insert(all.end(), page.items.begin(), page.items.end());
            cursor = page.hasMore ? page.nextCursor : std::nullopt;
        } while (cursor);
        return all;
    }

    // Counts direct entries of any kind. It throws when the directory does not exist, so it suits
    // only the folders of a live mailbox.
    static std::size_t filesIn(const fs::path& dir) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    // mailRoot must stay declared before cloud: members are initialized in this order, and
    // cloudOptions() reads its path to configure the service.
    testing::TempDir mailRoot;
    cloud::testing::RunningCloud cloud;
    std::string token;
    std::shared_ptr<MailApi> api;
};

TEST_F(MailCloudTest, MailboxIsCreatedPausedAndGivenANewAddress) {
    // Without a mailbox, fetchMailbox() succeeds with an empty optional, while list() fails with a
    // message.
    EXPECT_FALSE(testing::awaitMailCall(api->fetchMailbox()));
    EXPECT_EQ(testing::mailCallFailure(api->list("all")), "There is no mailbox yet.");

    const MailboxInfo box = testing::awaitMailCall(api->createMailbox());
    EXPECT_TRUE(box.isActive());
    EXPECT_FALSE(box.id.empty());
    EXPECT_TRUE(box.address.ends_with("@mail.localhost")) << box.address;
    EXPECT_EQ(box.retention.readLimit, 50);
    EXPECT_EQ(box.retention.unreadLimit, 300);
    EXPECT_EQ(box.retention.maxStorageBytes, 20971520);
    for (const char* sub : {"new", "cur", "tmp"}) EXPECT_TRUE(fs::is_directory(maildirOf(box) / sub)) << sub;
    EXPECT_EQ(testing::awaitMailCall(api->createMailbox()).address, box.address);  // one mailbox per user

    // Paused: what arrives meanwhile is not kept.
    EXPECT_EQ(testing::awaitMailCall(api->setEnabled(false)).status, "disabled");
    // The mail arrives while the mailbox is disabled and the listing comes only after it is active
    // again, which shows that the mail was dropped and not merely held back.
    deliver(box, "1.paused.host", mailCloudMessage("while paused"));
    EXPECT_EQ(testing::awaitMailCall(api->setEnabled(true)).status, "active");
    EXPECT_TRUE(everything("all").empty());

    // No listing comes between this delivery and the rotation, so the mail has to survive the move
    // even if it was never listed under the old address. It is read back byte for byte below.
    deliver(box, "2.kept.host", mailCloudMessage("before rotating"));
    const MailboxInfo rotated = testing::awaitMailCall(api->rotate());
    EXPECT_EQ(rotated.id, box.id);
    EXPECT_NE(rotated.address, box.address);
    EXPECT_FALSE(fs::exists(maildirOf(box)));  // the old address no longer receives
    ASSERT_EQ(everything("all").size(), 1u);
    EXPECT_EQ(testing::awaitMailCall(api->raw(everything("all")[0].id)), mailCloudMessage("before rotating"));

    // Another user sees none of it, and a caller without a session is refused.
    auto bob = apiWithToken(cloud.signIn("bob", "bob-laptop").value("accessToken", ""));
    // The message bob gets changes with his own state: first he has no mailbox, then he has one
    // but the id is not in it. He gets the same "No such mail." as for an unknown id, so nothing
    // tells him that ana's mail exists.
    EXPECT_FALSE(testing::awaitMailCall(bob->fetchMailbox()));
    EXPECT_EQ(testing::mailCallFailure(bob->detail(everything("all")[0].id)), "There is no mailbox yet.");
    testing::awaitMailCall(bob->createMailbox());
    EXPECT_EQ(testing::mailCallFailure(bob->raw(everything("all")[0].id)), "No such mail.");
    EXPECT_EQ(testing::mailCallFailure(apiWithToken("")->fetchMailbox()), "Sign in to use the cloud service.");
}

TEST_F(MailCloudTest, DeliveredMailsAreListedReadAndMarkedRead) {
    const MailboxInfo box = testing::awaitMailCall(api->createMailbox());
    // The two subjects cover an encoded word, which must come through untouched, and a folded
    // header, which must be joined to one line.
    deliver(box, "1700000001.M1P1.host", mailCloudMessage("=?UTF-8?B?S8OkdWY=?= ACME"));
    cloud.advanceSeconds(60);
    // The file name carries a comma, an equals sign and a colon and must still be accepted. Its
    // S=300 is not the length of the message, and the size check below expects the real length.
    deliver(box, "1700000002.M2P1.host,S=300:2,", mailCloudMessage("Folded\r\n subject line"));

    std::vector<MailItem> unread = everything("unread");
    // The listing is newest first, so index 0 is the second delivery and index 1 the first.
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_EQ(unread[1].subject, "=?UTF-8?B?S8OkdWY=?= ACME");  // left encoded for the client
    // Unfolding drops the line break and keeps the space that began the next line.
    EXPECT_EQ(unread[0].subject, "Folded subject line");
    EXPECT_EQ(unread[0].from, "desk@broker.example");
    EXPECT_EQ(unread[0].displayFrom(), "Broker Desk");
    EXPECT_EQ(unread[0].size, static_cast<std::int64_t>(mailCloudMessage("Folded\r\n subject line").size()));
    EXPECT_TRUE(unread[0].rawStored);
    EXPECT_FALSE(unread[0].readAt);
    // Once listed, both files have moved from new/ to cur/, although the mails are still unread:
    // the folder does not tell whether a mail was read.
    EXPECT_EQ(filesIn(maildirOf(box) / "new"), 0u);
    EXPECT_EQ(filesIn(maildirOf(box) / "cur"), 2u);

    const MailDetail detail = testing::awaitMailCall(api->detail(unread[0].id));
    // 10:15 at +0100 is 09:15 UTC. Both sides are compared in local time, so the check holds in
    // any time zone.
    EXPECT_EQ(detail.sentAt, DateTime::utc(2024, 3, 5, 9, 15, 0).toLocal());
    EXPECT_EQ(testing::awaitMailCall(api->raw(unread[1].id)), mailCloudMessage("=?UTF-8?B?S8OkdWY=?= ACME"));

    // One of the two unread mails becomes read, giving counts of 1 and 1. The activity id is
    // stored with the mail and comes back in the read listing.
    const MailReadResult single = testing::awaitMailCall(api->markReadSingle(unread[0].id, std::string("act-7")));
    EXPECT_EQ(single.updated, 1);
    EXPECT_EQ(single.unreadCount, 1);
    EXPECT_EQ(single.readCount, 1);
    std::vector<MailItem> read = everything("read");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].activityId, "act-7");
    EXPECT_TRUE(read[0].readAt);

    // The first mail is already read, yet updated is 2: it counts the mails found, not those that
    // changed state. The unknown id is skipped without failing the batch, whereas markReadSingle()
    // below fails on it.
    const MailReadResult both = testing::awaitMailCall(api->markRead({unread[0].id, unread[1].id, "mail_unknown"}));
    EXPECT_EQ(both.updated, 2);
    EXPECT_EQ(both.unreadCount, 0);
    const auto mailbox = testing::awaitMailCall(api->fetchMailbox());
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->unreadCount, 0);
    EXPECT_EQ(mailbox->readCount, 2);
    // Storage is the sum of the raw sizes, and reading a mail does not reduce it.
    EXPECT_EQ(mailbox->storageBytes, unread[0].size + unread[1].size);
    EXPECT_EQ(testing::mailCallFailure(api->markReadSingle("mail_unknown")), "No such mail.");

    // Pages of 30 follow the cursor to the end.
    for (int i = 0; i < 35; ++i) deliver(box, "paged." + intText(i) + ".host", mailCloudMessage("n" + intText(i)));
    // The 35 new mails are the only unread ones, so the pages hold 30 and 5. With the two read
    // mails from before, the full listing has 37.
    MailPage first = testing::awaitMailCall(api->list("unread"));
    EXPECT_EQ(first.items.size(), 30u);
    EXPECT_TRUE(first.hasMore);
    MailPage second = testing::awaitMailCall(api->list("unread", first.nextCursor));
    EXPECT_EQ(second.items.size(), 5u);
    EXPECT_FALSE(second.hasMore);
    EXPECT_EQ(everything("all").size(), 37u);
}

TEST_F(MailCloudTest, SyncPullCarriesTheMailboxState) {
    auto pullMail = [&] {
        auto reply = cloud.call("GET", "/v1/sync/pull?cursor=0&includeMail=true", token);
        EXPECT_EQ(reply.status, 200);
        return reply.body["mail"];
    };
    // As the sync engine reads each pull page.
    auto pulledPoll = [&] {
        // A reply without mail state becomes none and -1, a pair that none of the checks expects,
        // so a missing object cannot pass for a disabled mailbox with a count of 0.
        auto reply = cloud.call("GET", "/v1/sync/pull?cursor=0&includeMail=true", token);
        return SyncPullPage::fromJson(reply.body).mail.value_or(MailPoll{"none", -1});
    };
    // A user without a mailbox is reported as disabled with no unread mail, not as an absent
    // state.
    EXPECT_EQ(pulledPoll(), (MailPoll{"disabled", 0}));
    const MailboxInfo box = testing::awaitMailCall(api->createMailbox());
    deliver(box, "a.host", mailCloudMessage("one"));
    deliver(box, "b.host", mailCloudMessage("two"));
    // No MailApi call comes between the deliveries and this pull, so the pull itself has to take
    // the new files into account to report 2 unread.
    const nlohmann::json mail = pullMail();
    EXPECT_EQ(mail.value("address", ""), box.address);
    EXPECT_EQ(pulledPoll(), (MailPoll{"active", 2}));
    testing::awaitMailCall(api->markRead({everything("all")[0].id}));
    EXPECT_EQ(pulledPoll(), (MailPoll{"active", 1}));
    testing::awaitMailCall(api->setEnabled(false));
    // Disabling keeps the mail already there, so the one unread mail still counts.
    EXPECT_EQ(pulledPoll(), (MailPoll{"disabled", 1}));
}

// The stages share one mailbox and build on each other's counts, so changing the number of mails
// in one stage shifts the totals expected in the later ones.
TEST_F(MailCloudTest, RetentionLimitsHold) {
    const MailboxInfo box = testing::awaitMailCall(api->createMailbox());

    // Too large: the envelope is kept, the raw mail is not.
    deliver(box, "big.host", mailCloudMessage("big", std::string(256 * 1024, 'x')));
    // The body alone is 262144 bytes. The 250000-byte bodies at the end of this test are still
    // stored, so the limit lies between the two sizes.
    std::vector<MailItem> items = everything("all");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].isTooLarge());
    EXPECT_FALSE(items[0].rawStored);
    EXPECT_EQ(items[0].subject, "big");
    EXPECT_EQ(testing::mailCallFailure(api->raw(items[0].id)), "The raw mail was not kept.");
    EXPECT_EQ(filesIn(maildirOf(box) / "cur"), 0u);
    // Marking the large mail read makes it the first and oldest read mail, which matters for the
    // trim count below.
    testing::awaitMailCall(api->markRead({items[0].id}));

    // 100 a day (the large one counts): the rest of the day's deliveries are discarded.
    for (int i = 0; i < 105; ++i) deliver(box, "d1." + intText(i) + ".host", mailCloudMessage("d1"));
    // The large mail and 99 of the 105 make 100. The other 6 are gone from new/ too, so they do
    // not wait there for the next day.
    EXPECT_EQ(everything("all").size(), 100u);
    EXPECT_EQ(filesIn(maildirOf(box) / "new"), 0u);

    // 50 read: marking 60 read keeps the newest 50 read ones.
    std::vector<std::string> ids;
    for (const auto& item : everything("unread")) ids.push_back(item.id);
    // The listing returns 99 ids, and the first 60 are kept. With fewer than 60 unread mails,
    // resize() would pad the list with empty ids.
    ids.resize(60);
    const MailReadResult marked = testing::awaitMailCall(api->markRead(ids));
    // The large mail plus these 60 make 61 read, so 11 are trimmed to leave 50. Of the 99 unread,
    // 39 remain.
    EXPECT_EQ(marked.readCount, 50);
    EXPECT_EQ(marked.trimmedReadCount, 11);  // with the large one
    EXPECT_EQ(marked.unreadCount, 39);
    // 50 read and 39 unread mails keep a raw file each, which makes 89.
    EXPECT_EQ(filesIn(maildirOf(box) / "cur"), 89u);  // trimmed mails leave the Maildir

    // 300 unread: the oldest go.
    for (int day = 2; day <= 4; ++day) {
        // A new day starts a new allowance of 100 mails.
        cloud.advanceSeconds(24 * 3600);
        for (int i = 0; i < 100; ++i)
            deliver(box, "d" + intText(day) + "." + intText(i) + ".host", mailCloudMessage("later"));
        // Fetching in each round lets the service take in that day's mails before the clock moves
        // on, as 300 on a single day would exceed the daily limit.
        testing::awaitMailCall(api->fetchMailbox());
    }
    auto mailbox = testing::awaitMailCall(api->fetchMailbox());
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->unreadCount, 300);
    // The 39 left from the first day and 3 times 100 make 339, so 39 go. They are the oldest,
    // which is why only the subject "later" remains.
    EXPECT_EQ(mailbox->retention.trimmedUnreadTotal, 39);
    EXPECT_EQ(mailbox->retention.trimmedReadTotal, 11);
    for (const auto& item : everything("unread")) EXPECT_EQ(item.subject, "later");

    // 20 MiB: the oldest raw mails go until the rest fit, read ones first.
    cloud.advanceSeconds(24 * 3600);
    for (int i = 0; i < 100; ++i)
        deliver(box, "huge." + intText(i) + ".host", mailCloudMessage("huge", std::string(250 * 1000, 'y')));
    // 100 mails of 250165 bytes exceed the limit of 20971520. 83 of them take 20763695 bytes and
    // an 84th would not fit. The lower bound allows for a gap of about one such mail, so trimming
    // must not go further than needed.
    mailbox = testing::awaitMailCall(api->fetchMailbox());
    ASSERT_TRUE(mailbox);
    EXPECT_LE(mailbox->storageBytes, 20971520);
    EXPECT_GT(mailbox->storageBytes, 20971520 - 260000);
    EXPECT_EQ(mailbox->readCount, 0);  // read mails went first
}

TEST_F(MailCloudTest, HostileNamesNeverReachTheFileSystem) {
    const MailboxInfo box = testing::awaitMailCall(api->createMailbox());
    const fs::path outside = mailRoot.path() / "secret.txt";
    {
        std::ofstream(outside) << "not a mail";
    }
    // The link has an acceptable name but points to a file outside the Maildir. It must not be
    // listed as a mail, and its target must still exist afterwards.
    fs::create_symlink(outside, maildirOf(box) / "new" / "link.host");
    deliver(box, ".hidden", mailCloudMessage("hidden"));
    deliver(box, "odd name", mailCloudMessage("odd"));
    deliver(box, "fine.host", mailCloudMessage("fine"));
    const std::vector<MailItem> items = everything("all");
    // The link, the name with a leading dot and the name with a space are all passed over, while
    // the ordinary delivery beside them still gets in.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].subject, "fine");
    EXPECT_TRUE(fs::exists(outside));

    // Besides path-like ids, this tries the name of a delivered file, which is not a mail id
    // either. Only a non-empty message is required, so the wording may differ between ids.
    for (const std::string id : {"../../secret.txt", "..", "fine.host", "%2e%2e", "mail_x/../../secret.txt"}) {
        EXPECT_FALSE(testing::mailCallFailure(api->raw(id)).empty()) << id;
        EXPECT_FALSE(testing::mailCallFailure(api->detail(id)).empty()) << id;
    }
    EXPECT_EQ(testing::mailCallFailure(api->list("everything")), "The request is invalid.");

    // Deleting the account removes the mailbox and its Maildir.
    auto reply = cloud.call("DELETE", "/v1/me", token, nlohmann::json{{"confirm", "DELETE"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(fs::exists(maildirOf(box)));
}

}  // namespace
}  // namespace qv
