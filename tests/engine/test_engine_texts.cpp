// The engine's pure parts: command lines, the caller text as the main program parses it, and the
// configuration keys that the engine applies itself.
#include "engine/engine_command.h"
#include "engine/engine_event.h"
#include "engine/engine_settings.h"
#include "engine/message_screen.h"
#include "sip/linphone_response.h"

#include <QtTest>

#include <map>

// Registers the enum with Qt's meta-type system. QTest::addColumn and QFETCH store each cell as a
// QVariant, so the commandLines table could not hold a CommandKind column without this.
Q_DECLARE_METATYPE(engine::CommandKind)

namespace {

// Reduces events to their kinds in order. One QCOMPARE then checks both how many events a text
// raised and which ones; an extra or missing event changes the list's length.
QList<TLinphoneEventKind> kinds(const QList<TLinphoneEvent>& events) {
    QList<TLinphoneEventKind> out;
    for (const TLinphoneEvent& e : events)
        out.append(e.Kind);
    return out;
}

// An INI text as a lookup, section and key as written.
engine::ConfigLookup lookupOf(const QString& ini) {
    // The map sits behind a shared pointer that the returned lambda captures by value. It stays
    // alive after lookupOf returns, and every copy of the lookup shares the one map.
    auto values = std::make_shared<std::map<std::pair<std::string, std::string>, std::string>>();
    // Holds the last "[...]" header seen, so each key belongs to the section above it. Keys
    // written before any header land under an empty section name.
    QString section;
    for (const QString& raw : ini.split('\n')) {
        // Trimming drops the '\r' left by "\r\n" line ends and any indentation, so "[sip]\r" and "
        // enabled=1" read the same as without them.
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            // Takes the text between the first and last character. For "[audio_codec_3]" that is
            // mid(1, 15 - 2) = "audio_codec_3".
            section = line.mid(1, line.size() - 2);
        } else if (line.contains('=')) {
            // Splits at the first '='. "recv_fmtp=profile-level-id=42801E" gives key "recv_fmtp"
            // and value "profile-level-id=42801E". A key repeated in one section keeps its last
            // value, and lines with neither '[' nor '=' are skipped.
            const qsizetype eq = line.indexOf('=');
            (*values)[{section.toStdString(), line.left(eq).toStdString()}] = line.mid(eq + 1).toStdString();
        }
    }
    // An absent section/key pair yields nullopt rather than an empty string, so readSettings can
    // tell a missing key from one written empty.
    return [values](const std::string& s, const std::string& k) -> std::optional<std::string> {
        const auto it = values->find({s, k});
        return it == values->end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

// Lists only the enabled codecs, as "mime/rate" in vector order and joined by blanks. A comparison
// against, say, "PCMU/8000 PCMA/8000" checks which codecs are on and their order.
QString enabledCodecs(const std::vector<engine::CodecSwitch>& codecs) {
    QStringList out;
    for (const engine::CodecSwitch& c : codecs)
        if (c.enabled)
            out << QString::fromStdString(c.mime) + "/" + QString::number(c.rate);
    return out.join(' ');
}

// The codec part of linphonerc as the main program writes it: "enabled" only, no "mime".
QString programCodecSections() {
    // Builds audio_codec_0 to audio_codec_10 with only "enabled", plus two video sections.
    QString ini;
    // The loop runs for n = 0 through 10, eleven sections, which is the size
    // codecSwitchesOfAFreshFile expects. Only sections 3 and 4 get enabled=1.
    for (int n = 0; n <= 10; ++n)
        ini += QString("[audio_codec_%1]\nenabled=%2\n").arg(n).arg(n == 3 || n == 4 ? 1 : 0);
    // video_codec_1 is written before video_codec_0. Since the lookup is keyed by section name,
    // the order in the text cannot affect what readSettings finds.
    ini += "[video_codec_1]\nenabled=1\nrecv_fmtp=profile-level-id=42801E\n[video_codec_0]\nenabled=0\n";
    return ini;
}

} // namespace

// Every slot calls the engine's and the program's text functions directly. None starts a process
// or opens a socket, which is why the class runs under QTEST_APPLESS_MAIN.
class TestEngineTexts : public QObject {
    Q_OBJECT
private slots:
    // Each *_data slot fills the table that QtTest runs its same-named slot over, once per row,
    // with the row name reported on failure.
    void commandLines_data();
    void commandLines();
    void registerArgumentsArriveUnchanged_data();
    void registerArgumentsArriveUnchanged();
    void callerAsTheProgramParsesIt_data();
    void callerAsTheProgramParsesIt();
    void callerTextNeverRaisesOtherEvents_data();
    void callerTextNeverRaisesOtherEvents();
    void codecSwitchesOfAFreshFile();
    void codecSwitchesOfAFileLiblinphoneRewrote();
    void sipKeys_data();
    void sipKeys();
    void datagramScreen_data();
    void datagramScreen();
    void streamScreen_data();
    void streamScreen();
    void viaSource_data();
    void viaSource();
    void sourceLineAsTheProgramReadsIt();
    void codeSentLineAsTheProgramReadsIt();
    void videoLinesAsTheProgramReadsThem();
};

// The meaning of the "first" and "second" columns depends on the kind. commandLines only compares
// the fields that kind fills.
void TestEngineTexts::commandLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<engine::CommandKind>("kind");
    QTest::addColumn<QString>("first");  // identity, address or digits
    QTest::addColumn<QString>("second"); // proxy, or "audio-only"
    QTest::addColumn<QString>("password");

    using K = engine::CommandKind;
    // "\r" is what remains of a CR LF line once the line feed is split off. It must count as an
    // empty line, not as an unknown command.
    QTest::newRow("empty line, CR LF") << "\r" << K::Empty << ""
                                       << ""
                                       << "";
    // Register takes its three words in order: identity, proxy, password. The trailing CR is not
    // part of the password.
    QTest::newRow("register") << "register sip:100@10.0.0.1:5060 10.0.0.2:5070 s3cret\r" << K::Register
                              << "sip:100@10.0.0.1:5060"
                              << "10.0.0.2:5070"
                              << "s3cret";
    // A trailing blank after the proxy gives an empty password, and the command is still accepted.
    QTest::newRow("register, empty password")
        << "register sip:100@10.0.0.1:5060 10.0.0.1:5060 " << K::Register << "sip:100@10.0.0.1:5060"
        << "10.0.0.1:5060"
        << "";
    // Words split only on blanks, so '@', ':', '#' and '*' stay inside the password as typed.
    QTest::newRow("register, password with symbols")
        << "register sip:100@h:1 h:1 p@ss:w#rd*1" << K::Register << "sip:100@h:1"
        << "h:1"
        << "p@ss:w#rd*1";
    // More than three words after "register" refuses the whole command rather than ignoring the
    // extra word.
    QTest::newRow("register, too many words") << "register a b c d" << K::RegisterRefused << ""
                                              << ""
                                              << "";
    QTest::newRow("register, quoted password")
        << "register sip:100@h:1 h:1 \"pa ss \\\"w\u00f6rd\\\"\"\r" << K::Register << "sip:100@h:1"
        << "h:1"
        << "pa ss \"w\u00f6rd\"";
    // Quoting lets a blank sit inside the account, giving "sip:front desk@h:1".
    QTest::newRow("register, quoted account")
        << "register \"sip:front desk@h:1\" h:1 pw" << K::Register << "sip:front desk@h:1"
        << "h:1"
        << "pw";
    // Outside quotes neither the backslash nor a quote in mid-word has any meaning, so the
    // password is the four characters a\b".
    QTest::newRow("register, backslash outside quotes is a character")
        << "register sip:100@h:1 h:1 a\\b\"" << K::Register << "sip:100@h:1"
        << "h:1"
        << "a\\b\"";
    // An opening quote without its close refuses the command instead of taking the rest of the
    // line.
    QTest::newRow("register, quote not closed") << "register sip:100@h:1 h:1 \"pa ss" << K::RegisterRefused << ""
                                                << ""
                                                << "";
    // A closing quote must end its word. "\"pa\"ss" is refused rather than read as "pass".
    QTest::newRow("register, text after the closing quote")
        << "register sip:100@h:1 h:1 \"pa\"ss" << K::RegisterRefused << ""
        << ""
        << "";
    // A server or account given as "" is refused. An empty password is allowed, as the row above
    // shows.
    QTest::newRow("register, empty quoted server") << "register sip:100@h:1 \"\" pw" << K::RegisterRefused << ""
                                                   << ""
                                                   << "";
    QTest::newRow("register, empty quoted account") << "register \"\" h:1" << K::RegisterRefused << ""
                                                    << ""
                                                    << "";
    // "register" with no words at all is refused like any malformed register line.
    QTest::newRow("register alone") << "register" << K::RegisterRefused << ""
                                    << ""
                                    << "";
    QTest::newRow("ping") << "ping\r" << K::Ping << ""
                          << ""
                          << "";
    QTest::newRow("unregister") << "unregister" << K::Unregister << ""
                                << ""
                                << "";
    // A line with no CR at all parses the same as one ending in CR.
    QTest::newRow("quit, LF only") << "quit" << K::Quit << ""
                                   << ""
                                   << "";
    QTest::newRow("answer") << "answer\r" << K::Answer << ""
                            << ""
                            << "";
    // Blanks around a command word and the CR after it are stripped before the word is matched.
    QTest::newRow("terminate, blanks around") << "  terminate \r" << K::Terminate << ""
                                              << ""
                                              << "";
    // Without an option, audioOnly is expected false, because "second" is empty here.
    QTest::newRow("call through the server") << "call 100@192.168.1.10" << K::Call << "100@192.168.1.10"
                                             << ""
                                             << "";
    QTest::newRow("call peer-to-peer, audio only")
        << "call Qorin_office@192.168.1.20 --audio-only\r" << K::Call << "Qorin_office@192.168.1.20"
        << "audio-only"
        << "";
    // Only --audio-only is known. Any other option makes the whole line Unknown instead of placing
    // a call without it.
    QTest::newRow("call with another option") << "call 100@h --video" << K::Unknown << ""
                                              << ""
                                              << "";
    // A line of DTMF characters alone is a code to send; the digits field keeps it without the CR.
    QTest::newRow("relay code") << "*12#\r" << K::Dtmf << "*12#"
                                << ""
                                << "";
    // Lower-case a to d come back upper-case, so the expected digits differ from the line.
    QTest::newRow("every DTMF character") << "0123456789*#ABCDabcd" << K::Dtmf << "0123456789*#ABCDABCD"
                                          << ""
                                          << "";
    // A blank inside the digits makes the line Unknown rather than sending either part.
    QTest::newRow("digits with a blank") << "12 34" << K::Unknown << ""
                                         << ""
                                         << "";
    QTest::newRow("webcam use 1") << "webcam use 1" << K::WebcamUse << "1"
                                  << ""
                                  << "";
    // "webcam use" needs a number; "x" makes the line Unknown.
    QTest::newRow("webcam use without number") << "webcam use x" << K::Unknown << ""
                                               << ""
                                               << "";
    // "second" holds "hide", so commandLines expects show to be false.
    QTest::newRow("pwindow hide") << "pwindow hide\r" << K::Preview << ""
                                  << "hide"
                                  << "";
    // Commands match whole words only: "quitting" must not be taken as "quit".
    QTest::newRow("a word that only starts like a command") << "quitting" << K::Unknown << ""
                                                            << ""
                                                            << "";
}

// Kinds without fields (Empty, Ping, Quit, the refusals and others) only have their kind checked,
// through the default branch of the switch.
void TestEngineTexts::commandLines() {
    QFETCH(QString, line);
    QFETCH(engine::CommandKind, kind);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, password);

    // toStdString hands the parser UTF-8, so "ö" arrives as two bytes. fromStdString below reads
    // the fields back as UTF-8.
    const engine::Command c = engine::parseCommand(line.toStdString());
    QCOMPARE(c.kind, kind);
    switch (kind) {
    case engine::CommandKind::Register:
        QCOMPARE(QString::fromStdString(c.identity), first);
        QCOMPARE(QString::fromStdString(c.proxy), second);
        QCOMPARE(QString::fromStdString(c.password), password);
        break;
    case engine::CommandKind::Call:
        QCOMPARE(QString::fromStdString(c.address), first);
        // audioOnly must be true exactly when the row's second column says "audio-only".
        QCOMPARE(c.audioOnly, second == "audio-only");
        break;
    case engine::CommandKind::Dtmf:
        QCOMPARE(QString::fromStdString(c.digits), first);
        break;
    case engine::CommandKind::WebcamUse:
        // The index is compared as a number: "1" becomes 1.
        QCOMPARE(c.index, first.toInt());
        break;
    case engine::CommandKind::Preview:
        // Only a second column of "show" expects true, so the "pwindow hide" row checks that show
        // is false.
        QCOMPARE(c.show, second == "show");
        break;
    default:
        break;
    }
}

// What the program quotes, the engine reads back as it was; the log copy never holds any of the password.
void TestEngineTexts::registerArgumentsArriveUnchanged_data() {
    // Each row goes through QuotedCommandArgument, the program's own quoting, and then the
    // engine's parser.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "100"
                           << "s3cret";
    QTest::newRow("blanks, quotes, non-ASCII") << "100"
                                               << "pa ss \"w\u00f6rd\"";
    QTest::newRow("backslashes") << "100"
                                 << "\\a\\\"b\\";
    // A leading blank and a tab must survive, which unquoted words would lose.
    QTest::newRow("tab and leading blank") << "100"
                                           << " a\tb";
    // The identity becomes "sip:front desk@home@pbx:5060", with a blank and two at signs.
    QTest::newRow("account with a blank and an at sign") << "front desk@home"
                                                         << "pw";
    // An empty password is left off the line entirely rather than quoted.
    QTest::newRow("empty password") << "100"
                                    << "";
}

void TestEngineTexts::registerArgumentsArriveUnchanged() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    // The identity is always built with the fixed proxy host and port, so only the account part
    // varies between rows.
    const QString identity = "sip:" + account + "@pbx:5060";
    // With an empty password the line still ends in a blank after the proxy. The "register, empty
    // password" row above shows the parser accepts that.
    const QString line = "register " + QuotedCommandArgument(identity) + " " + QuotedCommandArgument("pbx:5060") + " " +
                         (password.isEmpty() ? QString() : QuotedCommandArgument(password));
    // The CR imitates a line received with CR LF ends.
    const engine::Command c = engine::parseCommand((line + "\r").toStdString());
    QCOMPARE(c.kind, engine::CommandKind::Register);
    QCOMPARE(QString::fromStdString(c.identity), identity);
    QCOMPARE(QString::fromStdString(c.proxy), "pbx:5060");
    QCOMPARE(QString::fromStdString(c.password), password);
    // The expected copy ends with the proxy and its blank for every row, with or without a
    // password. So the log shows nothing of the password, not even whether one was given.
    QCOMPARE(CommandLogCopy(line), "register " + QuotedCommandArgument(identity) + " pbx:5060 ");
}

// displayName, user and host feed callerText. text is the expected caller part of the ring line.
// number and address are what the program's parser must extract from it.
void TestEngineTexts::callerAsTheProgramParsesIt_data() {
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("address");

    QTest::newRow("door phone with a name") << "Door 1"
                                            << "100"
                                            << "192.168.1.5"
                                            << "\"Door 1\" <sip:100@192.168.1.5>"
                                            << "100"
                                            << "192.168.1.5";
    QTest::newRow("no display name") << ""
                                     << "Qorin_office"
                                     << "10.0.0.7"
                                     << "<sip:Qorin_office@10.0.0.7>"
                                     << "Qorin_office"
                                     << "10.0.0.7";
    // Non-ASCII letters pass unchanged through the UTF-8 conversion and both parsers.
    QTest::newRow("name in Czech") << "Dveře č. 1"
                                   << "12"
                                   << "10.0.0.1"
                                   << "\"Dveře č. 1\" <sip:12@10.0.0.1>"
                                   << "12"
                                   << "10.0.0.1";
    // A name that carries an address of its own must not become the caller.
    QTest::newRow("name holding an address") << "sip:999@6.6.6.6>"
                                             << "100"
                                             << "10.0.0.5"
                                             << "\"sip9996.6.6.6\" <sip:100@10.0.0.5>"
                                             << "100"
                                             << "10.0.0.5";
    // Quotes and angle brackets are dropped from the name, so A"<B> shows as AB and cannot close
    // the quoted part early.
    QTest::newRow("quotes and brackets in the name") << "A\"<B>"
                                                     << "7"
                                                     << "h"
                                                     << "\"AB\" <sip:7@h>"
                                                     << "7"
                                                     << "h";
    // '>' and '@' are dropped from the user part: 1>2@3 becomes 123, which is also the number the
    // program reads.
    QTest::newRow("brackets and @ in the number") << ""
                                                  << "1>2@3"
                                                  << "10.0.0.1"
                                                  << "<sip:123@10.0.0.1>"
                                                  << "123"
                                                  << "10.0.0.1";
    // An empty user part is shown as "unknown", so the address never reads "sip:@host".
    QTest::newRow("no number") << ""
                               << ""
                               << "10.0.0.1"
                               << "<sip:unknown@10.0.0.1>"
                               << "unknown"
                               << "10.0.0.1";
    // A host containing the prompt's word "linphonec" must come through whole, not be cut where
    // that word begins.
    QTest::newRow("host ending in the prompt's word") << "Door"
                                                      << "100"
                                                      << "door.elinphonec"
                                                      << "\"Door\" <sip:100@door.elinphonec>"
                                                      << "100"
                                                      << "door.elinphonec";
    // The bidirectional controls U+202E, U+2066, U+200F, U+061C and U+2069 are removed from all
    // three parts, so none can reorder how the line displays.
    QTest::newRow("direction controls are left out")
        << QString(QChar(0x202E)) + "Door" + QChar(0x2066) << QString(QChar(0x200F)) + "100" + QChar(0x061C)
        << "10.0.0.1" + QString(QChar(0x2069)) << "\"Door\" <sip:100@10.0.0.1>"
        << "100"
        << "10.0.0.1";
    // A bracketed IPv6 host keeps its brackets both in the text and in the address the program
    // reads.
    QTest::newRow("IPv6 host") << ""
                               << "5"
                               << "[fd00::2]"
                               << "<sip:5@[fd00::2]>"
                               << "5"
                               << "[fd00::2]";
}

// Builds the ring line with the engine's own formatter, then parses it with the program's
// evaluator.
void TestEngineTexts::callerAsTheProgramParsesIt() {
    QFETCH(QString, displayName);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(QString, text);
    QFETCH(QString, number);
    QFETCH(QString, address);

    // Only kind and caller are set; the rest of the event stays default.
    engine::EngineEvent event;
    event.kind = engine::EventKind::IncomingCall;
    event.caller = engine::callerText(displayName.toStdString(), user.toStdString(), host.toStdString());
    const QString line = QString::fromStdString(engine::formatEvent(event));
    QCOMPARE(line, text + " is contacting you");

    // The trailing newline is needed because the evaluator works on complete lines of engine
    // output.
    const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(MakeLinphoneResponse((line + "\n").toUtf8()));
    // Exactly one event, and an IncomingCall, so nothing in the caller text raised a second event.
    QCOMPARE(kinds(events), QList<TLinphoneEventKind>{TLinphoneEventKind::IncomingCall});
    QCOMPARE(events.first().Caller.PhoneNumber, number);
    QCOMPARE(events.first().Caller.IPAddress, address);
}

// A caller chooses its display name and number; none of them may pass for another report of the engine.
void TestEngineTexts::callerTextNeverRaisesOtherEvents_data() {
    // Each row puts the wording of another engine report, or a prompt, into one part of the caller
    // text.
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");

    QTest::newRow("name: call ended") << "Call ended"
                                      << "100"
                                      << "10.0.0.1";
    QTest::newRow("name: connected") << "Connected."
                                     << "100"
                                     << "10.0.0.1";
    QTest::newRow("name: ready") << "Ready"
                                 << "100"
                                 << "10.0.0.1";
    // Line breaks in the name would otherwise start a line of their own, here a fake registration
    // success.
    QTest::newRow("name with a line break and a registration") << "x\nRegistration on sip:h successful.\r\n"
                                                               << "100"
                                                               << "10.0.0.1";
    QTest::newRow("name: port error") << "Could not start UDP transport on port 1"
                                      << "100"
                                      << "10.0.0.1";
    QTest::newRow("name: the prompt") << "linphonec> Terminating..."
                                      << "100"
                                      << "10.0.0.1";
    QTest::newRow("name: answered elsewhere") << "Call completed elsewhere."
                                              << "100"
                                              << "10.0.0.1";
    QTest::newRow("name: busy") << "Remote busy."
                                << "100"
                                << "10.0.0.1";
    QTest::newRow("name: no sound device") << "No sound device"
                                           << "100"
                                           << "10.0.0.1";
    QTest::newRow("number: ready") << ""
                                   << "Ready"
                                   << "10.0.0.1";
    QTest::newRow("host: ready") << ""
                                 << "100"
                                 << "Ready";
    // 300 characters of name. Since callerTextNeverRaisesOtherEvents demands a line under 300
    // characters, callerText has to shorten it.
    QTest::newRow("long name") << QString(300, 'x') << "100"
                               << "10.0.0.1";
    // A source line is read only at the start of a line, so a name copying it must not set a
    // source address.
    QTest::newRow("name: a call's source") << "Incoming call source: 10.0.0.5"
                                           << "100"
                                           << "10.0.0.1";
    // A caller must not make a door look opened.
    QTest::newRow("name: code sent") << "DTMF sent: 4 digits"
                                     << "100"
                                     << "10.0.0.1";
    QTest::newRow("number: code sent") << ""
                                       << "DTMF sent: 1 digits"
                                       << "10.0.0.1";
}

void TestEngineTexts::callerTextNeverRaisesOtherEvents() {
    QFETCH(QString, displayName);
    QFETCH(QString, user);
    QFETCH(QString, host);

    engine::EngineEvent event;
    event.kind = engine::EventKind::IncomingCall;
    event.caller = engine::callerText(displayName.toStdString(), user.toStdString(), host.toStdString());
    const QString line = QString::fromStdString(engine::formatEvent(event));
    // Without CR or LF the caller's parts cannot begin a new line that the evaluator would read as
    // its own report.
    QVERIFY2(!line.contains('\n') && !line.contains('\r'), qPrintable(line));
    // The 300-character bound holds whatever the caller sends, as the long-name row checks.
    QVERIFY2(line.size() < 300, qPrintable(line));
    const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(MakeLinphoneResponse((line + "\n").toUtf8()));
    // The only event may be the IncomingCall itself.
    QCOMPARE(kinds(events), QList<TLinphoneEventKind>{TLinphoneEventKind::IncomingCall});
}

// The program writes only "enabled" into the codec sections; liblinphone would ignore such sections and
// negotiate opus, over which no DTMF tone is sent.
void TestEngineTexts::codecSwitchesOfAFreshFile() {
    // Reads the sections as the main program writes them, with no mime or rate keys.
    const engine::EngineSettings s = engine::readSettings(lookupOf(programCodecSections()));
    // One entry per written section, 0 to 10, disabled ones included.
    QCOMPARE(s.audioCodecs.size(), std::size_t(11));
    // Without mime keys the sections are mapped by their number: 3 and 4, the only enabled ones,
    // come out as PCMU and PCMA. Neither opus nor any other codec is left on.
    QCOMPARE(enabledCodecs(s.audioCodecs), QString("PCMU/8000 PCMA/8000"));
    // video_codec_1 is the one enabled video section and comes out as H264 at 90000.
    QCOMPARE(enabledCodecs(s.videoCodecs), QString("H264/90000"));
    // Index 1 is section video_codec_1 even though it came first in the text, so the vector
    // follows section numbers, not file order.
    QCOMPARE(QString::fromStdString(s.videoCodecs[1].recvFmtp), QString("profile-level-id=42801E"));
}

// After a run liblinphone has written "mime" into the sections (here in an order of its own); the
// program's writer then switched sections 3 and 4 on again.
void TestEngineTexts::codecSwitchesOfAFileLiblinphoneRewrote() {
    // Here section 3 says PCMA and section 4 PCMU, the reverse of the fresh file's mapping by
    // number.
    const QString ini = "[audio_codec_0]\nenabled=0\nmime=opus\nrate=48000\nchannels=2\n"
                        "[audio_codec_1]\nenabled=0\nmime=speex\nrate=16000\nchannels=1\n"
                        "[audio_codec_2]\nenabled=0\nmime=G722\nrate=8000\nchannels=1\n"
                        "[audio_codec_3]\nenabled=1\nmime=PCMA\nrate=8000\nchannels=1\n"
                        "[audio_codec_4]\nenabled=1\nmime=PCMU\nrate=8000\nchannels=1\n"
                        "[audio_codec_5]\nenabled=0\nmime=GSM\nrate=8000\nchannels=1\n";
    const engine::EngineSettings s = engine::readSettings(lookupOf(ini));
    // The written mime and rate win over the section number: PCMA comes before PCMU, following
    // sections 3 and 4.
    QCOMPARE(enabledCodecs(s.audioCodecs), QString("PCMA/8000 PCMU/8000"));
    QVERIFY(s.videoCodecs.empty()); // no video sections: liblinphone's own choice stays
}

void TestEngineTexts::sipKeys_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<int>("udp");
    QTest::addColumn<int>("tcp");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("authUserId");
    QTest::addColumn<QString>("nat"); // use_nat, use_stun, use_ice as "nsi" letters

    // %1 fills sip_port, %2 userid, %3 to %5 use_nat, use_stun and use_ice. The TCP and TLS ports
    // are -1 in every row built from this text.
    const QString base = "[sip]\nuse_ipv6=0\nsip_port=%1\nsip_tcp_port=-1\nsip_tls_port=-1\n"
                         "[auth_info_0]\nusername=Qorin office 1.3.7\nuserid=%2\n"
                         "[net]\nuse_nat=%3\nuse_stun=%4\nuse_ice=%5\n";
    // A userid equal to the username counts as no separate authentication id, so authUserId is
    // empty. sip_port -1 is kept, while the TCP port's -1 is read as 0.
    QTest::newRow("server mode") << base.arg("-1", "Qorin office 1.3.7", "0", "0", "0") << -1 << 0 << false << ""
                                 << "";
    // A userid that differs from the username is taken as the authentication id.
    QTest::newRow("peer to peer, own authentication id")
        << base.arg("5060", "auth42", "1", "0", "0") << 5060 << 0 << false << "auth42"
        << "n";
    QTest::newRow("stun") << base.arg("-1", "Qorin office 1.3.7", "0", "1", "0") << -1 << 0 << false << ""
                          << "s";
    // No auth_info or net section at all: the id stays empty and every NAT switch off. Only this
    // row has a real TCP port and IPv6 on.
    QTest::newRow("TCP on a real port, IPv6 on") << "[sip]\nuse_ipv6=1\nsip_port=5062\nsip_tcp_port=5063\n"
                                                 << 5062 << 5063 << true << ""
                                                 << "";
}

void TestEngineTexts::sipKeys() {
    QFETCH(QString, ini);
    QFETCH(int, udp);
    QFETCH(int, tcp);
    QFETCH(bool, ipv6);
    QFETCH(QString, authUserId);
    QFETCH(QString, nat);

    const engine::EngineSettings s = engine::readSettings(lookupOf(ini));
    QCOMPARE(s.sipPort, udp);
    // Every row built from the base text has sip_tcp_port=-1 and expects 0.
    QCOMPARE(s.tcpPort, tcp);
    // The TLS port is 0 in every row, whether the file says -1 or nothing.
    QCOMPARE(s.tlsPort, 0);
    QCOMPARE(s.ipv6, ipv6);
    QCOMPARE(QString::fromStdString(s.authUserId), authUserId);
    // Each switch is true exactly when its letter is in the row's nat string, e.g. "n" sets only
    // useNatAddress.
    QCOMPARE(s.useNatAddress, nat.contains('n'));
    QCOMPARE(s.useStun, nat.contains('s'));
    QCOMPARE(s.useIce, nat.contains('i'));
}

// What reaches liblinphone of a received datagram: nothing of one beyond the size limit; display names in
// address headers cut to kMaxDisplayName bytes (liblinphone crashed on about 1 kB), everything else as sent.
void TestEngineTexts::datagramScreen_data() {
    // fullSize is the size the socket reported for the datagram. It can exceed the bytes actually
    // read into the buffer.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("fullSize"); // -1: the datagram's own size
    QTest::addColumn<QByteArray>("screened");
    QTest::addColumn<bool>("refused");

    // The expected rows show names cut to 256 bytes; a256 is a name of exactly that length.
    const QByteArray a256(256, 'A');
    const QByteArray start = "INVITE sip:5@h SIP/2.0\r\n";
    // The body holds a quoted run of 300 bytes after the blank line. Every row that keeps the body
    // checks that the screen stops at the header section.
    const QByteArray rest = "Call-ID: 1\r\nContent-Length: 4\r\n\r\n\"" + QByteArray(300, 'b') + "\"";
    // A datagram of exactly kMaxSipMessage bytes passes through unchanged.
    QTest::newRow("at the limit") << QByteArray(engine::kMaxSipMessage, 'x') << -1
                                  << QByteArray(engine::kMaxSipMessage, 'x') << false;
    // One byte more is refused, and nothing of it reaches liblinphone.
    QTest::newRow("one byte beyond") << QByteArray(engine::kMaxSipMessage + 1, 'x') << -1 << QByteArray() << true;
    // Only 100 bytes were read, but the full size of 20000 decides, so a longer datagram cut short
    // by the buffer is still refused.
    QTest::newRow("read in part of a longer one") << QByteArray(100, 'x') << 20000 << QByteArray() << true;
    // A name of exactly 256 bytes is at the limit and stays whole, so longestName must be 0 here.
    QTest::newRow("name of 256 bytes stays") << start + "From: \"" + a256 + "\" <sip:1@h>;tag=1\r\n" + rest << -1
                                             << start + "From: \"" + a256 + "\" <sip:1@h>;tag=1\r\n" + rest << false;
    // 1500 bytes of quoted name are cut to 256, and the closing quote, address and tag stay.
    QTest::newRow("long quoted name is cut")
        << start + "From: \"" + QByteArray(1500, 'A') + "\" <sip:1@h>;tag=1\r\n" + rest << -1
        << start + "From: \"" + a256 + "\" <sip:1@h>;tag=1\r\n" + rest << false;
    // The compact "t:" form counts as To. For an unquoted name the run of blanks before '<' comes
    // out as one blank, while the two blanks after the colon stay.
    QTest::newRow("long unquoted name, compact To")
        << start + "t:  " + QByteArray(700, 'T') + "   <sip:5@h>\r\n" + rest << -1
        << start + "t:  " + QByteArray(256, 'T') + " <sip:5@h>\r\n" + rest << false;
    // 'x' plus 600 two-byte letters is 1201 bytes. At most 256 bytes are kept, but 1 + 128 × 2 =
    // 257 would end inside a letter, so 1 + 127 × 2 = 255 bytes remain.
    QTest::newRow("cut at a character, not inside it")
        << start + "From: \"x" + QString(600, QChar(0x00E1)).toUtf8() + "\" <sip:1@h>\r\n" + rest << -1
        << start + "From: \"x" + QString(127, QChar(0x00E1)).toUtf8() + "\" <sip:1@h>\r\n" + rest << false;
    // 255 A's and then the escape pair \" : cutting at 256 would leave a lone backslash that
    // escapes the closing quote, so the cut falls back to 255 bytes.
    QTest::newRow("cut not on an escape character")
        << start + "From: \"" + QByteArray(255, 'A') + "\\\"" + QByteArray(300, 'A') + "\" <sip:1@h>\r\n" + rest << -1
        << start + "From: \"" + QByteArray(255, 'A') + "\" <sip:1@h>\r\n" + rest << false;
    // Each name in a comma-separated Contact list is cut on its own. The comma inside "x,y" is not
    // a separator, and the parameters, including the quoted <urn:1>, are kept.
    QTest::newRow("every contact of a list, parameters kept")
        << start + "Contact: \"" + QByteArray(300, 'C') + "\" <sip:a@h>;q=1, \"x,y\" <sip:b@h>, " +
               QByteArray(300, 'D') + " <sip:c@h>;+sip.instance=\"<urn:1>\"\r\n" + rest
        << -1
        << start + "Contact: \"" + a256.left(0) + QByteArray(256, 'C') + "\" <sip:a@h>;q=1, \"x,y\" <sip:b@h>, " +
               QByteArray(256, 'D') + " <sip:c@h>;+sip.instance=\"<urn:1>\"\r\n" + rest
        << false;
    // An unclosed quote is cut at 256 bytes as well, but only up to the line end. The CR LF and
    // the next header survive.
    QTest::newRow("quote never closed keeps its line end")
        << start + "From: \"" + QByteArray(300, 'Q') + "\r\nTo: <sip:5@h>\r\n" + rest << -1
        << start + "From: \"" + QByteArray(256, 'Q') + "\r\nTo: <sip:5@h>\r\n" + rest << false;
    // A name on a continuation line is still cut, and the folds ("\r\n " and "\r\n\t") stay where
    // they were.
    QTest::newRow("folded header") << start + "From:\r\n \"" + QByteArray(400, 'F') + "\"\r\n\t<sip:1@h>\r\n" + rest
                                   << -1
                                   << start + "From:\r\n \"" + QByteArray(256, 'F') + "\"\r\n\t<sip:1@h>\r\n" + rest
                                   << false;
    // Only address headers are screened. Subject and X-From keep their 400-byte quoted text, so
    // "X-From" must not match as From.
    QTest::newRow("other headers and the body stay")
        << start + "Subject: \"" + QByteArray(400, 'S') + "\"\r\nX-From: \"" + QByteArray(400, 'X') + "\"\r\n" + rest
        << -1
        << start + "Subject: \"" + QByteArray(400, 'S') + "\"\r\nX-From: \"" + QByteArray(400, 'X') + "\"\r\n" + rest
        << false;
}

void TestEngineTexts::datagramScreen() {
    QFETCH(QByteArray, datagram);
    QFETCH(int, fullSize);
    QFETCH(QByteArray, screened);
    QFETCH(bool, refused);

    // A copy, because screenDatagram rewrites the buffer in place and reports the new length.
    QByteArray bytes = datagram;
    const engine::DatagramScreen screen = engine::screenDatagram(
        bytes.data(), std::size_t(bytes.size()), fullSize < 0 ? std::size_t(bytes.size()) : std::size_t(fullSize));
    QCOMPARE(screen.refused, refused);
    if (!refused) {
        // Only the first screen.length bytes count. Anything past them in the buffer is left over
        // from the cut.
        QCOMPARE(bytes.left(qsizetype(screen.length)), screened);
        // longestName is positive exactly when the result differs from what was received, that is,
        // when some name was cut.
        QCOMPARE(screen.longestName > 0, screened != datagram);
    }
}

// A TCP connection's messages: header sections and the bodies their Content-Length announces, keep-alives in
// between; one message beyond the limit refuses the connection, however its bytes arrive.
void TestEngineTexts::streamScreen_data() {
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<bool>("refused");

    // A complete message with a 5-byte body, as its Content-Length says.
    const QByteArray options = "OPTIONS sip:a@h SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 5\r\n\r\nhello";
    // Blank-line keep-alives before, between and after messages are skipped without counting
    // toward a message.
    QTest::newRow("messages and keep-alives")
        << QByteArrayList{"\r\n\r\n", options + "\r\n\r\n" + options, "\r\n"} << false;
    // Pieces split mid-header must join: the screen carries its state from one feed to the next.
    QTest::newRow("split anywhere") << QByteArrayList{options.left(10), options.mid(10, 30), options.mid(40)} << false;
    // 200 small messages add up to far more than the limit. The limit is per message, so the count
    // starts over after each body.
    QTest::newRow("many messages add up to more than the limit") << QByteArrayList(200, options) << false;
    // About 4030 bytes, then 4500 more, with no blank line yet. The header section passes 8192
    // bytes, and the screen refuses before the section ends.
    QTest::newRow("header section beyond the limit, no end yet")
        << QByteArrayList{"INVITE sip:a@h SIP/2.0\r\nX: " + QByteArray(4000, 'a'), QByteArray(4500, 'a')} << true;
    // The compact "l:" form announces 9000 bytes. That announcement alone refuses, before any body
    // byte arrives.
    QTest::newRow("body beyond the limit announced")
        << QByteArrayList{"INVITE sip:a@h SIP/2.0\r\nl: 9000\r\n\r\n"} << true;
    // About 5050 bytes of header plus an announced 4000 of body passes the limit together, though
    // neither does alone. Blanks around the number are allowed.
    QTest::newRow("header section and body together beyond the limit")
        << QByteArrayList{"INVITE sip:a@h SIP/2.0\r\nX: " + QByteArray(5000, 'a') +
                          "\r\nContent-Length:  4000 \r\n\r\n"}
        << true;
    // A length too long to be a number, followed by 'x', is read as no body at all, so it neither
    // refuses nor waits for bytes.
    QTest::newRow("unreadable Content-Length counts as none")
        << QByteArrayList{"INVITE sip:a@h SIP/2.0\r\nContent-Length: 99999999999999999999x\r\n\r\n"} << false;
}

void TestEngineTexts::streamScreen() {
    QFETCH(QByteArrayList, reads);
    QFETCH(bool, refused);

    engine::StreamScreen screen;
    // All reads go, in order, to one screen, as they would from one connection.
    for (const QByteArray& bytes : reads)
        screen.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(screen.refused(), refused);
}

// The address an INVITE came from, out of its top Via as liblinphone hands it out.
void TestEngineTexts::viaSource_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("source");

    // Without a received parameter the source is the sent-by host, without its port.
    QTest::newRow("sender as the Via says") << "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK.1;rport"
                                            << "10.0.0.5";
    // received overrides the sent-by host, and rport's value plays no part.
    QTest::newRow("received names the real sender")
        << "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK.1;rport=5070;received=10.0.0.66"
        << "10.0.0.66";
    // The parameter name matches in any letter case, and blanks around ';' and '=' are skipped.
    QTest::newRow("received in other letter case, blanks") << "SIP/2.0/UDP  door.local ; RECEIVED = 10.0.0.7 ;rport"
                                                           << "10.0.0.7";
    QTest::newRow("only the top Via")
        << "SIP/2.0/UDP 10.0.0.1;received=10.0.0.2, SIP/2.0/UDP 10.0.0.3;received=10.0.0.4"
        << "10.0.0.2";
    // Brackets and port are removed, leaving the bare IPv6 address.
    QTest::newRow("IPv6 without brackets and port") << "SIP/2.0/UDP [fd00::2]:5060;branch=z9hG4bK.1"
                                                    << "fd00::2";
    QTest::newRow("IPv6 received") << "SIP/2.0/UDP 10.0.0.1;received=fd00::9"
                                   << "fd00::9";
    // An empty Via, or one with only the protocol, gives an empty source.
    QTest::newRow("nothing") << ""
                             << "";
    QTest::newRow("no sent-by") << "SIP/2.0/UDP"
                                << "";
}

void TestEngineTexts::viaSource() {
    QFETCH(QString, via);
    QFETCH(QString, source);
    QCOMPARE(QString::fromStdString(engine::viaSource(via.toStdString())), source);
}

// The source line before the ring line, as the engine prints it and the program reads it: in the same pass
// or in the pass before. Its address shows only address characters, so it cannot raise an event.
void TestEngineTexts::sourceLineAsTheProgramReadsIt() {
    engine::EngineEvent source;
    source.kind = engine::EventKind::IncomingCallSource;
    // sourceText prepares the address for the source line, as callerText does for the caller.
    source.source = engine::sourceText("10.0.0.66");
    engine::EngineEvent ring;
    ring.kind = engine::EventKind::IncomingCall;
    ring.caller = engine::callerText("Door", "100", "10.0.0.5");
    const QByteArray sourceLine = QByteArray::fromStdString(engine::formatEvent(source)) + "\n";
    const QByteArray ringLine = QByteArray::fromStdString(engine::formatEvent(ring)) + "\n";
    // The source line's exact wording, which the program matches at the start of a line.
    QCOMPARE(sourceLine, QByteArray("Incoming call source: 10.0.0.66\n"));

    // Read in one pass, the source line raises no event of its own. Its address becomes the ring's
    // SourceAddress, while IPAddress still comes from the ring's caller text.
    const QList<TLinphoneEvent> together = EvaluateLinphoneResponse(MakeLinphoneResponse(sourceLine + ringLine));
    QCOMPARE(kinds(together), QList<TLinphoneEventKind>{TLinphoneEventKind::IncomingCall});
    QCOMPARE(together.first().Caller.SourceAddress, QString("10.0.0.66"));
    QCOMPARE(together.first().Caller.IPAddress, QString("10.0.0.5"));

    // Read in two passes: the first raises nothing but leaves the address pending.
    const TLinphoneResponse first = MakeLinphoneResponse(sourceLine);
    QVERIFY(EvaluateLinphoneResponse(first).isEmpty());
    TLinphoneResponse second = MakeLinphoneResponse(ringLine);
    // The pending address is handed from one response to the next, so the ring read later still
    // gets it.
    second.PendingCallSource = PendingCallSource(first);
    QCOMPARE(EvaluateLinphoneResponse(second).first().Caller.SourceAddress, QString("10.0.0.66"));
    // Once a ring has taken the pending address, none is left for a later ring.
    QVERIFY(PendingCallSource(second).isEmpty());

    // Report wordings, a line break and an empty host given as the source must yield a line that
    // raises no event.
    for (const char* host : {"Ready", "10.0.0.1 Call ended", "a\nRemote busy.", ""}) {
        source.source = engine::sourceText(host);
        const QString line = QString::fromStdString(engine::formatEvent(source));
        QVERIFY2(EvaluateLinphoneResponse(MakeLinphoneResponse((line + "\n").toUtf8())).isEmpty(), qPrintable(line));
    }
}

// The report of a code sent is one event that carries the code's length, and nothing else.
void TestEngineTexts::codeSentLineAsTheProgramReadsIt() {
    engine::EngineEvent sent;
    sent.kind = engine::EventKind::DtmfSent;
    // The event carries only the count of digits, never the digits themselves.
    sent.digits = 4;
    const QByteArray line = QByteArray::fromStdString(engine::formatEvent(sent)) + "\n";
    QCOMPARE(line, QByteArray("DTMF sent: 4 digits\n"));
    const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(MakeLinphoneResponse(line));
    QCOMPARE(kinds(events), QList<TLinphoneEventKind>{TLinphoneEventKind::DtmfSent});
    // Number holds the count, 4, and nothing of the code.
    QCOMPARE(events.first().Number, 4);
}

// The frame lines as the program reads them: taken out whole, the newest number kept; the end of a call's video
// is an event. A caller's name that reads like a frame line never reaches a report.
void TestEngineTexts::videoLinesAsTheProgramReadsThem() {
    engine::EngineEvent frame;
    frame.kind = engine::EventKind::VideoFrame;
    // 123456789012 is larger than 2^32 (4294967296), so the frame number must be kept and read in
    // 64 bits.
    frame.frame = 123456789012ull;
    QByteArray output = QByteArray::fromStdString(engine::formatEvent(frame)) + "\n";
    QCOMPARE(output, QByteArray("Video frame: 123456789012\n"));
    engine::EngineEvent stopped;
    stopped.kind = engine::EventKind::VideoStopped;
    output += QByteArray::fromStdString(engine::formatEvent(stopped)) + "\n";
    // Takes the frame lines out of output and returns the newest frame number. The evaluation
    // below then reads what is left.
    QCOMPARE(TakeVideoFrameLines(output), 123456789012ull);
    // Only the stopped line is left, giving exactly one VideoStopped event.
    QCOMPARE(kinds(EvaluateLinphoneResponse(MakeLinphoneResponse(output))),
             QList<TLinphoneEventKind>{TLinphoneEventKind::VideoStopped});
    // A display name worded like a video report is left out completely, leaving only "<sip:1@h>".
    QCOMPARE(engine::callerText("Video stopped", "1", "h"), std::string("<sip:1@h>"));
}

// No application object is created, since none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestEngineTexts)
#include "test_engine_texts.moc"
