// The storage table and its parsers, the reply cache, card binding, free space and the raw list.
#include "mtpfixture.h"

#include <gtest/gtest.h>

using namespace player::mtp;
using mtptest::MtpFixture;

TEST(MtpStorageParsers, StorageLinesGiveIdAndName) {
    struct Case {
        const char* line;
        bool storage;
        const char* id;
        const char* name;
    };
    // The id is the text before the first space, or the whole line without one. The name starts 13
    // characters after "description:" begins, 12 for the word and its colon and one for the space;
    // when nothing is left there, the whole line is the name. The last case shows that the two
    // text parsers do not filter: they return something for lines that isStorageLine rejects.
    const Case cases[] = {
        {"65537 volume: Phone, description: Internal shared storage", true, "65537",
         "Internal shared storage"},
        {"65537 volume: Ä, description: Kärtchen \"2\"", true, "65537", "Kärtchen \"2\""},
        {"131073 no description here", true, "131073", "131073 no description here"},
        {"7 description:x", true, "7", "7 description:x"}, // ends right after the 13th character
        {"7 description: ", true, "7", "7 description: "}, // ends exactly at it
        {"7 description:  y", true, "7", " y"},
        {"abcd", false, "abcd", "abcd"},   // 4 characters: ignored
        {"abcde", true, "abcde", "abcde"}, // 5 characters without a space: its own id
        {"selected storage 65537", false, "selected", "selected storage 65537"},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(MtpStorages::isStorageLine(line), c.storage) << c.line;
        EXPECT_EQ(MtpStorages::mtp_device_id_from_line(line), QString::fromUtf8(c.id)) << c.line;
        EXPECT_EQ(MtpStorages::mtp_device_description_from_line(line), QString::fromUtf8(c.name)) << c.line;
    }

    QStringList names, ids;
    // Of five pieces two survive: the "selected" line is no storage, "xy" is too short and storage
    // 3 lacks its line feed. Names and ids stay paired by index.
    MtpStorages::parseStorageList(QStringLiteral("selected storage 1\n1 volume: a, description: A\nxy\n"
                                                 "2 volume: b, description: B\n3 volume: c, description: C"),
                                  names, ids);
    EXPECT_EQ(names, (QStringList{"B", "A"})); // reversed; the text after the last line feed is not read
    EXPECT_EQ(ids, (QStringList{"2", "1"}));
}

TEST(MtpStorageParsers, StorageInfoGivesFreeBytesAndCapacity) {
    struct Case {
        const char* reply;
        std::optional<qint64> free, capacity;
    };
    // The free figure needs exactly eight fields split at single spaces and is the fifth of them.
    // The capacity does not depend on that count, so replies of 7 or 9 fields still give it.
    const Case cases[] = {
        {"used 6 (0%), free 99994 bytes of 100000\n", 99994, 100000},
        {"used 6 (0%), free 99994 bytes of 12\n34", 99994, 1234}, // line feeds go before the number is read
        {"used 6 free 99994 bytes of 100000\n", std::nullopt, 100000},       // 7 fields
        {"used 6 (0%), free 99994 bytes of 100000 x", std::nullopt, 100000}, // 9 fields
        {"used  6 (0%), free 99994 bytes of 1", std::nullopt, 1},            // a double space makes 9 fields
        {"no reply", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MtpStorages::freeBytesFromStorageInfo(QString::fromUtf8(c.reply)), c.free) << c.reply;
        EXPECT_EQ(MtpStorages::capacityFromStorageInfo(QString::fromUtf8(c.reply)), c.capacity) << c.reply;
    }
}

namespace {
struct StorageFixture : MtpFixture {
    StorageFixture() {
        // Storages print in id order: A (65537, from the fixture), B and a second "Twin".
        sim.addStorage(QStringLiteral("sd"), 131073, QStringLiteral("Card"), QStringLiteral("SD card"),
                       2000000);
        sim.addStorage(QStringLiteral("t1"), 200001, QStringLiteral("T"), QStringLiteral("Twin"), 10);
        sim.addStorage(QStringLiteral("t2"), 200002, QStringLiteral("T"), QStringLiteral("Twin"), 20);
        // The only file on the card, so its used space is exactly 1500 bytes; the free space check
        // below relies on that.
        sim.writeFile(QStringLiteral("sd/a.mp3"), QByteArray(1500, 'a'));
        storages.setClock([this] { return clock; });
    }
    // Counts real client runs: a reply served from the cache adds no "storage-list" line to the
    // simulator's log.
    int clientRuns() const {
        return static_cast<int>(sim.commandLog().count(QStringLiteral("storage-list")));
    }
    // In milliseconds, moved by hand so that no test waits. The storages read it through the
    // lambda above, so a change counts from their next call.
    qint64 clock = 100000;
};
} // namespace

TEST(MtpStorages, TableIsReversedAndLookupTakesTheStoragePrintedLast) {
    StorageFixture f;
    ASSERT_TRUE(f.storages.getMTPStorages());
    EXPECT_EQ(f.storages.getMTPStorageAreas(),
              (QStringList{"Twin", "Twin", "SD card", "Internal shared storage"}));
    EXPECT_EQ(f.storages.mtpStorageIds(), (QStringList{"200002", "200001", "131073", "65537"}));
    // Both twins match; 200002 is printed after 200001 and so stands first in the reversed table.
    EXPECT_EQ(f.storages.getMTPDriveIDFromName(QStringLiteral("Twin")), QStringLiteral("200002"));
    EXPECT_EQ(f.storages.getMTPDriveIDFromName(QStringLiteral("SD card")), QStringLiteral("131073"));
    EXPECT_EQ(f.storages.getMTPDriveIDFromName(QStringLiteral("sd card")), std::nullopt); // case counts
    EXPECT_EQ(f.storages.numberOfMTPStorages(), 4);
}

TEST(MtpStorages, RepliesAreReusedForFifteenSecondsButAnEmptyOneNever) {
    StorageFixture f;
    ASSERT_TRUE(f.storages.getMTPStorages());
    f.clock += 14900;
    ASSERT_TRUE(f.storages.getMTPStorages());
    EXPECT_EQ(f.clientRuns(), 1);
    // The read at 14900 ms did not renew the reply: its age still counts from the first run, and
    // at exactly 15000 ms it is too old.
    f.clock += 100; // 15 s after the reply
    ASSERT_TRUE(f.storages.getMTPStorages());
    EXPECT_EQ(f.clientRuns(), 2);

    // A refused command: nothing cached, and the table keeps what it knew.
    f.clock += 20000;
    // The kept reply is 20 s old by now, so only the client could answer, and the claimed slot
    // keeps it from starting.
    const auto token = f.shared.slot().claim();
    EXPECT_FALSE(f.storages.getMTPStorages());
    EXPECT_EQ(f.storages.numberOfMTPStorages(), 4);
    f.shared.slot().release(token);
    // Well inside the 15 s: had the refusal been cached, it would be served here and the count
    // would stay at 2.
    f.clock += 1000;
    EXPECT_TRUE(f.storages.getMTPStorages()); // runs the client at once
    EXPECT_EQ(f.clientRuns(), 3);

    // A player that answers nothing: the empty reply is not kept either.
    f.clock += 20000;
    f.sim.configure({QStringLiteral("no_device=1")});
    EXPECT_FALSE(f.storages.getMTPStorages());
    // Unlike the refusal above, which kept all 4 storages, a run that finds no player empties the
    // table.
    EXPECT_EQ(f.storages.numberOfMTPStorages(), 0);
    f.sim.configure({});
    f.clock += 1000;
    EXPECT_TRUE(f.storages.getMTPStorages());
}

TEST(MtpStorages, RawStorageListDropsTheSelectedLineAndSharesTheCache) {
    // Declared first: it outlives the storages it is attached to.
    struct Telemetry : player::mtp::StorageTelemetry {
        void sendTelemetry(const QString& text, bool force) override { sent.append({text, force}); }
        QList<std::pair<QString, bool>> sent;
    } listener;
    StorageFixture f;
    // Makes the simulator print this line as well; the raw text must begin with the first storage
    // all the same.
    f.sim.configure({QStringLiteral("stdout=selected storage 65537")});
    const QList<std::pair<QString, bool>>& telemetry = listener.sent;
    f.storages.attachTelemetry(listener);
    const MtpReply raw = f.storages.getMTPDevicesAndpopulate(true);
    ASSERT_EQ(raw.status, MtpStatus::Ok);
    EXPECT_TRUE(
        raw.text.startsWith(QStringLiteral("65537 volume: Phone, description: Internal shared storage\n")));
    ASSERT_EQ(telemetry.size(), 1);
    // The flag is the argument given to getMTPDevicesAndpopulate, passed on unchanged.
    EXPECT_EQ(telemetry[0], std::make_pair(raw.text, true));
    f.clock += 10000;
    EXPECT_EQ(f.storages.getMTPDevices().text, raw.text);
    EXPECT_TRUE(f.storages.getMTPStorages()); // served from the same cache
    EXPECT_EQ(f.clientRuns(), 1);

    // A read refused while another client holds the slot is still told, with the empty text.
    f.clock += 15000;
    const auto token = f.shared.slot().claim();
    EXPECT_EQ(f.storages.getMTPDevicesAndpopulate(false).status, MtpStatus::Refused);
    f.clock += 15000;
    EXPECT_FALSE(f.storages.getMTPStorages());
    f.shared.slot().release(token);
    // Exactly two entries after the first: the two reads served from the cache told nothing, the
    // two refused ones did. getMTPStorages takes no flag and reports false.
    EXPECT_EQ(telemetry.mid(1), (QList<std::pair<QString, bool>>{{QString(), false}, {QString(), false}}));
    f.clock += 15000;

    f.storages.ReadStoragesRaw(); // not in MTP mode: nothing
    EXPECT_EQ(f.storages.getStoragesRaw(), QString());
    // The same call as before now fills the raw text, so the setting alone made the difference.
    f.tc.ctx->settings().set(core::keys::Mtpdevice, true);
    f.storages.ReadStoragesRaw();
    EXPECT_EQ(f.storages.getStoragesRaw(), raw.text);

    // The clock has not moved since the list was last read, yet the flag yields Busy, a status
    // distinct from the Refused of a claimed slot.
    f.shared.mtpBatchBusy = true;
    EXPECT_EQ(f.storages.getMTPDevices().status, MtpStatus::Busy);
    EXPECT_EQ(f.storages.getMTPDeviceName().status, MtpStatus::Busy);
    f.shared.mtpBatchBusy = false;
    EXPECT_TRUE(f.storages.getMTPDeviceName().text.contains(QStringLiteral("\nDevice: Simulated Player\n")));
}

TEST(MtpStorages, BindingACardReadsItsCapacityAndFreeSpaceComesFromStorageInfo) {
    StorageFixture f;
    core::Settings& s = f.tc.ctx->settings();
    ASSERT_TRUE(f.storages.getMTPStorages());
    // Binding by name fills three settings: the MTP name as given, the capacity the player reports
    // and the drive name.
    f.storages.setAndroidStorage2(QStringLiteral("SD card"));
    EXPECT_EQ(s.get(core::keys::Card2MTPName), QStringLiteral("SD card"));
    EXPECT_EQ(s.get(core::keys::Card2DriveSize), 2000000);
    EXPECT_EQ(s.get(core::keys::Card2DriveName), QStringLiteral("SD card"));
    // Capacity less the one file on the card: 2000000 - 1500 = 1998500.
    EXPECT_EQ(f.storages.diskMTPFreeSpaceOnDrive(2), 2000000 - 1500);
    // Nothing was bound under number 3 here; the answer is a plain 0.
    EXPECT_EQ(f.storages.diskMTPFreeSpaceOnDrive(3), 0);

    // Values set beforehand, so that an overwrite by the failed lookup below would show.
    s.set(core::keys::Card1DriveName, QStringLiteral("My phone"));
    s.set(core::keys::Card1DriveSize, 77);
    f.storages.setAndroidStorage1(QStringLiteral("Nowhere"));
    // The name is stored even though no storage carries it; only the capacity and the drive name
    // depend on finding one.
    EXPECT_EQ(s.get(core::keys::Card1MTPName), QStringLiteral("Nowhere"));
    EXPECT_EQ(s.get(core::keys::Card1DriveSize), 77); // unknown storage: capacity kept
    EXPECT_EQ(s.get(core::keys::Card1DriveName), QStringLiteral("My phone"));
    // The kept capacity of 77 is not used as a fallback: without a matching storage the free space
    // is 0.
    EXPECT_EQ(f.storages.diskMTPFreeSpaceOnDrive(1), 0);
}
