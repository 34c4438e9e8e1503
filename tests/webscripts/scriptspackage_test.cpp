// The scripts package: the installer on a fresh folder, over a user's changes and tools, and when
// it cannot write; the install option of the program; and the shipped scripts themselves run as
// the program runs them, with a recording sendmail and real metaflac and ffmpeg.

#include "platform/userscripts.h"
#include "scriptfiles.h"
#include "services/scriptspackage.h"
#include "support/testhome.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using app::ScriptsPackage;
using webscriptstest::writeScript;

namespace {

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits. The struct starts zeroed, so a path that is not
// there reads as 0 and matches no mode expected here.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// A file that cannot be opened reads the same as an empty one, so a test that must tell them apart
// also checks that the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets PATH for the life of the object (the shipped scripts find their tools through it).
struct PathFor {
    // Members are initialized before the constructor's body runs, so this holds the old PATH even
    // though the body replaces it.
    QByteArray saved = qgetenv("PATH");
    // The change is for the whole process: scripts started while the object lives inherit it, and
    // QStandardPaths::findExecutable searches it too.
    explicit PathFor(const QString& path) { qputenv("PATH", path.toUtf8()); }
    ~PathFor() { qputenv("PATH", saved); }
};

// The package also holds version.txt, which is no script and is checked separately because its
// mode differs.
const QStringList kScripts = {QStringLiteral("EmbedArtworkForAlbum.scpt"), QStringLiteral("EmbedArtworkForFLAC.scpt"),
                              QStringLiteral("sendEmail.scpt"), QStringLiteral("sendEmailSwitch.scpt")};

} // namespace

TEST(ScriptsPackage, AFreshInstallPlacesRunnableScriptsToolLinksAndTheVersionLast) {
    testsupport::TestHome home;
    // Neither "new" nor "Scripts" exists yet, so the installer has to make both levels.
    const QString folder = home.path() + QStringLiteral("/new/Scripts");
    // The version file marks an install as complete. Being last in the list, it is not written
    // when an earlier file fails.
    EXPECT_EQ(ScriptsPackage::files().last(), QStringLiteral("version.txt"));
    const ScriptsPackage::Outcome outcome = ScriptsPackage::install(folder);
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    // The folder and its scripts are for the user alone. Write access for others would make the
    // program refuse a script.
    EXPECT_EQ(modeOf(folder), 0700u);
    for (const QString& name : kScripts) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_EQ(modeOf(path), 0700u);
        QString why;
        // This asks the check in UserScripts itself, which also gives its reason, so the test does
        // not rest on the mode bits alone.
        EXPECT_TRUE(platform::UserScripts::isRunnable(path, &why)) << why.toStdString();
        EXPECT_EQ(readAll(path), ScriptsPackage::contents(name));
        // There was nothing to replace, so nothing may have been set aside.
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".old")));
    }
    EXPECT_EQ(modeOf(folder + QStringLiteral("/version.txt")), 0600u);
    // The file ends its version with a newline, while version() gives the bare number.
    EXPECT_EQ(readAll(folder + QStringLiteral("/version.txt")), QByteArray("3\n"));
    EXPECT_EQ(ScriptsPackage::version(), QStringLiteral("3"));
    // Each link must lead to the tool found on this machine's PATH, so the test needs those tools
    // installed.
    for (const QString& tool : ScriptsPackage::linkedTools()) {
        const QFileInfo link(folder + QLatin1Char('/') + tool);
        EXPECT_TRUE(link.isSymLink());
        EXPECT_EQ(link.symLinkTarget(), QFileInfo(QStandardPaths::findExecutable(tool)).absoluteFilePath());
    }
    // The outcome names the links made by this install, here the full set. The count below is then
    // four scripts, version.txt and two links, seven entries in all.
    EXPECT_EQ(outcome.linked, ScriptsPackage::linkedTools());
    // Nothing temporary is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), kScripts.size() + 3);
}

TEST(ScriptsPackage, AnInstallKeepsTheUsersChangedScriptAndOwnTool) {
    testsupport::TestHome home;
    const QString folder = home.path() + QStringLiteral("/Scripts");
    QDir().mkpath(folder);
    // writeScript puts "#!/bin/sh" in front of its body, so the expected bytes spell out that line
    // as well.
    const QByteArray edited = "#!/bin/sh\n# my own mail set-up\n";
    writeScript(folder + QStringLiteral("/sendEmail.scpt"), "# my own mail set-up\n");
    // A regular file stands where the installer would make its link. It must survive, and only the
    // other tool gets linked.
    writeScript(folder + QStringLiteral("/ffmpeg"), "echo my ffmpeg\n");
    // An unchanged script is left as it is: no ".old" for it.
    QFile same(folder + QStringLiteral("/sendEmailSwitch.scpt"));
    // Made with a plain open, so the file has the right bytes but not the execute bit. The mode
    // check below shows that the installer sets the mode even where it leaves the content alone.
    ASSERT_TRUE(same.open(QIODevice::WriteOnly));
    same.write(ScriptsPackage::contents(QStringLiteral("sendEmailSwitch.scpt")));
    same.close();
    const ScriptsPackage::Outcome outcome = ScriptsPackage::install(folder);
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    // The list holds the script's own name, without the ".old" the kept copy carries on disk.
    EXPECT_EQ(outcome.keptOld, QStringList{QStringLiteral("sendEmail.scpt")});
    EXPECT_EQ(readAll(folder + QStringLiteral("/sendEmail.scpt.old")), edited);
    EXPECT_EQ(readAll(folder + QStringLiteral("/sendEmail.scpt")), ScriptsPackage::contents(QStringLiteral("sendEmail.scpt")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/sendEmailSwitch.scpt.old")));
    EXPECT_EQ(modeOf(folder + QStringLiteral("/sendEmailSwitch.scpt")), 0700u);
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/ffmpeg")).isSymLink());
    EXPECT_EQ(readAll(folder + QStringLiteral("/ffmpeg")), QByteArray("#!/bin/sh\necho my ffmpeg\n"));
    // The user's own ffmpeg is not reported as linked, so the list tells what was really done.
    EXPECT_EQ(outcome.linked, QStringList{QStringLiteral("ffprobe")});
}

TEST(ScriptsPackage, AFailedInstallNeverReadsAsInstalled) {
    testsupport::TestHome home;
    // A file stands where the folder belongs.
    const QString folder = home.path() + QStringLiteral("/Scripts");
    // Opening for writing creates an empty regular file, and no folder can be made at that path
    // while it is there.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScriptsPackage::Outcome outcome = ScriptsPackage::install(folder);
    EXPECT_FALSE(outcome.ok);
    // The message has to name the path, since that is what the user must put right.
    EXPECT_TRUE(outcome.error.contains(folder)) << outcome.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/version.txt")));

    // A script that cannot be written (a folder holds its temporary name): the version is not
    // written, and the folder is left alone.
    QFile::remove(folder);
    // The extra "x" keeps the folder at the temporary name from being empty, so it cannot simply
    // be removed or replaced by a file.
    const QString stuck = folder + QStringLiteral("/sendEmailSwitch.scpt.quiven-new/x");
    QDir().mkpath(stuck);
    outcome = ScriptsPackage::install(folder);
    EXPECT_FALSE(outcome.ok);
    // The failure is told by the script's final name, which the user knows.
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("sendEmailSwitch.scpt"))) << outcome.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/version.txt")));
    // The final name stays free as well: a script that failed halfway is not left in place.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/sendEmailSwitch.scpt")));
    EXPECT_TRUE(QFileInfo(stuck).isDir());
}

TEST(ScriptsPackage, TheProgramsInstallOptionNeedsNoWindow) {
    const QString program = testsupport::binDir() + QStringLiteral("/quiven");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    testsupport::TestHome home;
    const platform::Locations locations = home.locations();
    // The blocked round comes first and leaves its file behind; the second round removes it, and
    // so also shows that a failed install can be repeated.
    for (const bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "blocked" : "installs");
        // Only the parent is made. The scripts path itself must stay free for the blocker or for
        // the installer.
        QDir().mkpath(QFileInfo(locations.scripts()).path());
        if (blocked) {
            QFile f(locations.scripts());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            QFile::remove(locations.scripts());
        }
        QProcess p;
        // Without a display or a named platform there is nothing a window could open on.
        // QT_QPA_PLATFORM goes too, because a value such as "offscreen" would let a window be made
        // unnoticed.
        QProcessEnvironment env = home.environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(program, {QStringLiteral("--install-scripts")});
        // The bound also catches a program that takes the option but then goes on into its normal
        // run and does not end.
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), blocked ? 1 : 0);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (blocked) {
            EXPECT_TRUE(err.contains(QStringLiteral("could not be installed"))) << err.toStdString();
        }
        // The version file is there exactly when the exit code said success.
        EXPECT_EQ(QFileInfo::exists(locations.scripts() + QStringLiteral("/version.txt")), !blocked);
    }
}

namespace {

// The shipped scripts installed in a fresh folder, and a bin folder for stand-in tools.
struct Shipped {
    // The paths and the script runner below are built from this member, so it must stay the first
    // one.
    testsupport::TestHome home;
    QString folder = home.path() + QStringLiteral("/Scripts");
    QString bin = home.path() + QStringLiteral("/bin");
    QString mail = home.path() + QStringLiteral("/mail");
    platform::UserScripts scripts{folder};
    Shipped() {
        // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(ScriptsPackage::install(folder).ok);
        QDir().mkpath(bin);
    }
    // A sendmail that keeps its arguments (NUL-ended) and the message.
    void recordingSendmail() {
        // Both files are overwritten on each call, so a test that sends twice reads only the
        // latest message.
        writeScript(bin + QStringLiteral("/sendmail"),
                    "printf '%s\\0' \"$@\" > '" + mail.toUtf8() + ".args'\ncat > '" + mail.toUtf8() + "'\n");
    }
    // Follows the program's calling form, handler name first and the one text after it, with a
    // limit of 30 seconds.
    platform::ScriptResult call(const QString& name, const QString& text) {
        return scripts.callHandler(name, QStringLiteral("quiveninput"), text, 30000);
    }
    // Each argument ends in a NUL, so splitting leaves one empty piece at the end: three arguments
    // give four pieces, and the last is dropped. With no file the result is an empty list.
    QStringList mailArgs() {
        QStringList args = QString::fromUtf8(readAll(mail + QStringLiteral(".args"))).split(QChar(u'\0'));
        args.removeLast();
        return args;
    }
    // The headers end at the first blank line. A message without one is taken as headers
    // throughout.
    QStringList headers() {
        const QString message = QString::fromUtf8(readAll(mail));
        return message.left(message.indexOf(QStringLiteral("\n\n"))).split(QLatin1Char('\n'));
    }
};

} // namespace

TEST(ShippedScripts, TheReportsGoToSendmailWithTheRecipientAfterItsOptions) {
    Shipped s;
    s.recordingSendmail();
    PathFor path(s.bin + QStringLiteral(":/usr/bin:/bin"));
    struct Case {
        const char* script;
        const char* line;
        const char* subject;
    };
    // The recipient starts with a dash and would read as an option without the "--" before it. In
    // the second line the CR and the LF each become a space, so "X\r\nBcc: y@z" ends up as "X
    // Bcc: y@z" within the subject.
    const Case cases[] = {
        {"sendEmail.scpt", "-x@example.com#Synced#7#1536#3#01 KB#0#0#00 bytes", "Subject: Quiven: Synced"},
        {"sendEmailSwitch.scpt", "-x@example.com#X\r\nBcc: y@z#7#1536#3#01 KB#0#0#00 bytes",
         "Subject: Quiven: insert card X  Bcc: y@z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const platform::ScriptResult r = s.call(QString::fromUtf8(c.script), QString::fromUtf8(c.line));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // "-i" keeps a line holding a single dot from ending the message, and "--" ends the
        // options.
        EXPECT_EQ(s.mailArgs(), (QStringList{QStringLiteral("-i"), QStringLiteral("--"), QStringLiteral("-x@example.com")}));
        const QStringList headers = s.headers();
        // Filtering and comparing the whole list also proves that there is just one subject line.
        EXPECT_EQ(headers.filter(QRegularExpression(QStringLiteral("^Subject:"))), QStringList{QString::fromUtf8(c.subject)});
        EXPECT_TRUE(headers.contains(QStringLiteral("To: -x@example.com")));
        // Header names ignore case, so the search does too.
        EXPECT_TRUE(headers.filter(QRegularExpression(QStringLiteral("^Bcc:"), QRegularExpression::CaseInsensitiveOption)).isEmpty());
        // The body takes its numbers from the fifth and sixth fields, "3" and "01 KB".
        EXPECT_TRUE(readAll(s.mail).contains("Copied: 3 files, 01 KB"));
    }
}

TEST(ShippedScripts, WithoutTheirToolsTheScriptsFailWithAReason) {
    // With a path list given, findExecutable looks there only. The PATH set below leaves /usr/sbin
    // out, so that folder has to be asked about by name.
    if (!QStandardPaths::findExecutable(QStringLiteral("sendmail"), {QStringLiteral("/usr/sbin")}).isEmpty())
        GTEST_SKIP() << "this machine has a sendmail in /usr/sbin";
    Shipped s;
    PathFor path(s.bin + QStringLiteral(":/usr/bin:/bin"));
    platform::ScriptResult r = s.call(QStringLiteral("sendEmail.scpt"), QStringLiteral("a@b.c#Synced#1#0#0#00 bytes#0#0#00 bytes"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QStringLiteral("No sendmail program"))) << r.error.toStdString();
    // Asked under the narrowed PATH, so a kid3-cli elsewhere on the machine does not skip this
    // part.
    if (QStandardPaths::findExecutable(QStringLiteral("kid3-cli")).isEmpty()) {
        QDir().mkpath(s.home.path() + QStringLiteral("/album"));
        r = s.call(QStringLiteral("EmbedArtworkForAlbum.scpt"), s.home.path() + QStringLiteral("/album"));
        EXPECT_FALSE(r.ok);
        // The album script tells Quiven on its output, in the lines the log window shows.
        EXPECT_TRUE(r.output.contains(QStringLiteral("kid3-cli was not found"))) << r.output.toStdString();
    }
}

TEST(ShippedScripts, TheFlacScriptEmbedsThePicture) {
    if (QStandardPaths::findExecutable(QStringLiteral("metaflac")).isEmpty())
        GTEST_SKIP() << "metaflac is not installed (scripts/setup installs flac)";
    Shipped s;
    // The "#" in the folder and in the track name is deliberate, because "#" also parts the two
    // paths in the script's argument. The picture's path has none of its own, so only the first
    // one may split the text.
    const QString dir = s.home.path() + QStringLiteral("/music #1");
    QDir().mkpath(dir);
    const QString flac = dir + QStringLiteral("/track #2.flac");
    const QString jpeg = s.home.path() + QStringLiteral("/cover.jpg");
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };
    // Makes half a second of a plain tone; ffmpeg picks the FLAC format from the file's ending.
    ASSERT_EQ(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                             QStringLiteral("-i"), QStringLiteral("sine=duration=0.5"), flac}).first, 0);
    // A single red frame, 32 pixels wide. That width is looked for again after the embedding.
    ASSERT_EQ(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                             QStringLiteral("-i"), QStringLiteral("color=c=red:s=32x32"), QStringLiteral("-frames:v"),
                                             QStringLiteral("1"), jpeg}).first, 0);
    // Prints one line per stream with its codec and width. An embedded JPEG counts as a video
    // stream, so it shows up as "mjpeg,32".
    const QStringList probe = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                               QStringLiteral("stream=codec_name,width"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), flac};
    // Shows that the track starts without a picture, so the one found later comes from the script.
    EXPECT_FALSE(run(QStringLiteral("ffprobe"), probe).second.contains(QStringLiteral("mjpeg")));
    const platform::ScriptResult r = s.call(QStringLiteral("EmbedArtworkForFLAC.scpt"), jpeg + QLatin1Char('#') + flac);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(run(QStringLiteral("ffprobe"), probe).second.contains(QStringLiteral("mjpeg,32"))) << run(QStringLiteral("ffprobe"), probe).second.toStdString();
}
