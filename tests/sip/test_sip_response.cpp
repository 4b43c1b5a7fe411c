// The engine's output as the program reads it: pass texts, the events they raise, the caller of an
// incoming call, whole lines across passes, and the log copy of a command.
#include "sip/linphone_response.h"

#include <QTest>

namespace {

// Maps each event kind to its enumerator's spelling, so rows can compare plain string lists. Any
// value outside the switch gives "?".
QString name(TLinphoneEventKind kind) {
    switch (kind) {
    case TLinphoneEventKind::CallConnected:
        return "CallConnected";
    case TLinphoneEventKind::InitializationSuccesful:
        return "InitializationSuccesful";
    case TLinphoneEventKind::OpenPortError:
        return "OpenPortError";
    case TLinphoneEventKind::CallTerminated:
        return "CallTerminated";
    case TLinphoneEventKind::IncomingCall:
        return "IncomingCall";
    case TLinphoneEventKind::Registered:
        return "Registered";
    case TLinphoneEventKind::RegisterAuthenticateError:
        return "RegisterAuthenticateError";
    case TLinphoneEventKind::RegisterTimeout:
        return "RegisterTimeout";
    case TLinphoneEventKind::Unregistered:
        return "Unregistered";
    case TLinphoneEventKind::LinphoneTerminating:
        return "LinphoneTerminating";
    case TLinphoneEventKind::LinphoneCallEnded:
        return "LinphoneCallEnded";
    case TLinphoneEventKind::CallAnsweredElsewhere:
        return "CallAnsweredElsewhere";
    case TLinphoneEventKind::RemoteBusy:
        return "RemoteBusy";
    case TLinphoneEventKind::NoSoundDevice:
        return "NoSoundDevice";
    case TLinphoneEventKind::CommandRefused:
        return "CommandRefused";
    case TLinphoneEventKind::DtmfSent:
        return "DtmfSent";
    case TLinphoneEventKind::CallPlaced:
        return "CallPlaced";
    case TLinphoneEventKind::VideoStopped:
        return "VideoStopped";
    case TLinphoneEventKind::EngineStopped:
        return "EngineStopped";
    case TLinphoneEventKind::EngineRestarting:
        return "EngineRestarting";
    case TLinphoneEventKind::EngineRestarted:
        return "EngineRestarted";
    }
    return "?";
}

// Keeps the events' order, so each comparison checks the order of events as well as their kinds.
QStringList names(const QList<TLinphoneEvent>& events) {
    QStringList out;
    for (const TLinphoneEvent& event : events)
        out << name(event.Kind);
    return out;
}

} // namespace

class TestSipResponse : public QObject {
    Q_OBJECT
private slots:
    // Each row traces MakeLinphoneResponse from raw bytes to Text, where each prompt and each line
    // end becomes one blank, and to Lines, the lines without their ends.
    void passText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // "linphonec>" becomes one blank, leaving "  Ready" in front of the line end; that end
        // becomes the trailing blank, so Text is "  Ready " and the only line is "  Ready".
        QTest::newRow("prompt and LF") << QByteArray("linphonec> Ready\n") << "  Ready " << QStringList{"  Ready"};
        QTest::newRow("prompt in capitals, CR LF")
            << QByteArray("LinPhoneC>x\r\nLINPHONEC>") << " x  " << QStringList{" x", " "};
        // Only the pair CR LF is a line end: a lone CR stays in the text and in its line.
        QTest::newRow("lone CR stays") << QByteArray("a\rb\n") << "a\rb " << QStringList{"a\rb"};
        // The length 7 is given because the literal holds a zero byte, at which a plain C string
        // would stop.
        QTest::newRow("zero byte is a blank") << QByteArray("Rea\0dy\n", 7) << "Rea dy " << QStringList{"Rea dy"};
        QTest::newRow("UTF-8") << QByteArray("Vol\xc3\xa1 dve\xc5\x99\xc3\xad\n") << QString::fromUtf8("Volá dveří ")
                               << QStringList{QString::fromUtf8("Volá dveří")};
        // A bare line end still gives one empty entry in Lines.
        QTest::newRow("empty line") << QByteArray("\n") << " " << QStringList{""};
        // Each of the two prompts becomes a blank, and each is followed by a blank of its own, so
        // four blanks precede "Ready".
        QTest::newRow("prompts piled up")
            << QByteArray("linphonec> linphonec> Ready\n") << "    Ready " << QStringList{"    Ready"};
        // Here "linphonec>" sits inside a host name after the letter e, and it is left as it is.
        QTest::newRow("prompt text inside a line stays")
            << QByteArray("<sip:1@elinphonec> is contacting you\n") << "<sip:1@elinphonec> is contacting you "
            << QStringList{"<sip:1@elinphonec> is contacting you"};
        // Empty input gives empty Text and no lines at all.
        QTest::newRow("nothing") << QByteArray() << "" << QStringList{};
    }
    void passText() {
        QFETCH(QByteArray, bytes);
        const TLinphoneResponse response = MakeLinphoneResponse(bytes);
        QTEST(response.Text, "text");
        QTEST(response.Lines, "lines");
    }

    // Each row gives the output of one pass and the event names it must raise, in the order of
    // their lines.
    void evaluation_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("call answered") << QByteArray("Call answered by <sip:100@10.0.0.5>\n")
                                       << QStringList{"CallConnected"};
        QTest::newRow("connected") << QByteArray("Connected.\n") << QStringList{"CallConnected"};
        QTest::newRow("ready") << QByteArray("linphonec> Ready\n") << QStringList{"InitializationSuccesful"};
        QTest::newRow("port in use") << QByteArray("Could not start UDP transport on port 5060\n")
                                     << QStringList{"OpenPortError"};
        QTest::newRow("call terminated") << QByteArray("Call terminated.\n") << QStringList{"CallTerminated"};
        QTest::newRow("incoming call") << QByteArray("\"Door\" <sip:100@10.0.0.5> is contacting you.\n")
                                       << QStringList{"IncomingCall"};
        QTest::newRow("registered") << QByteArray("Registration on sip:pbx:5060 successful.\n")
                                    << QStringList{"Registered"};
        QTest::newRow("refused") << QByteArray("Registration on sip:pbx:5060 failed: Forbidden\n")
                                 << QStringList{"RegisterAuthenticateError"};
        // The word timeout turns a failed registration into RegisterTimeout; the other failure
        // reason in the row above gives RegisterAuthenticateError.
        QTest::newRow("timeout only") << QByteArray("Registration on sip:pbx:5060 failed: timeout\n")
                                      << QStringList{"RegisterTimeout"};
        // "successful" inside an unregistration report raises Unregistered only, never Registered.
        QTest::newRow("unregistration is no registration")
            << QByteArray("Unregistration on sip:pbx:5060 done (successful).\n") << QStringList{"Unregistered"};
        QTest::newRow("terminating") << QByteArray("Terminating...\n") << QStringList{"LinphoneTerminating"};
        // Two identical lines raise two events: nothing is merged across lines.
        QTest::newRow("one event per line that reports it")
            << QByteArray("Call ended (Normal).\nCall ended (Normal).\n")
            << QStringList{"LinphoneCallEnded", "LinphoneCallEnded"};
        QTest::newRow("no sound device, with the engine's start")
            << QByteArray("No sound device: calls run without sound\nReady\n")
            << QStringList{"NoSoundDevice", "InitializationSuccesful"};
        // This line matches two texts that both mean CallConnected, yet it raises the event once.
        QTest::newRow("one line raises each event once")
            << QByteArray("Call answered by <sip:1@h>. Connected.\n") << QStringList{"CallConnected"};
        // A ring and its end that arrive in one read both count, in their order.
        QTest::newRow("ring and hang-up in one read") << QByteArray("<sip:1@h> is contacting you\nCall terminated.\n")
                                                      << QStringList{"IncomingCall", "CallTerminated"};
        QTest::newRow("events in the order of their lines")
            << QByteArray("Call ended\nTerminating...\nUnregistration on sip:pbx done\n"
                          "Registration on sip:pbx successful\n<sip:1@h> is contacting you\nCall terminated\n"
                          "Could not start UDP transport on port 5060\nReady\nConnected.\n")
            << QStringList{"LinphoneCallEnded", "LinphoneTerminating", "Unregistered",  "Registered",
                           "IncomingCall",      "CallTerminated",      "OpenPortError", "InitializationSuccesful",
                           "CallConnected"};
        // Reports are matched within one line, so a report broken across two lines raises nothing.
        QTest::newRow("a report split by a line end is no report")
            << QByteArray("Registration on sip:pbx\nsuccessful\n") << QStringList{};
        // The reason comes first, so that the end of the call is handled knowing it.
        QTest::newRow("answered on another desk")
            << QByteArray("Call closed: Not answered\nCall completed elsewhere.\nCall terminated.\n")
            << QStringList{"CallAnsweredElsewhere", "CallTerminated"};
        // The busy reason is raised before the end of the call, the same rule as the comment above
        // describes for an answer elsewhere.
        QTest::newRow("door phone busy") << QByteArray("Call closed: Busy\nRemote busy.\nCall terminated.\n")
                                         << QStringList{"RemoteBusy", "CallTerminated"};
        // "Receiving tone 1" raises nothing; only the line about the sent code does.
        QTest::newRow("code sent, then the door call's end")
            << QByteArray("Receiving tone 1\nDTMF sent: 4 digits\nCall ended\n")
            << QStringList{"DtmfSent", "LinphoneCallEnded"};
        // Matching is case sensitive, so lower-case versions of known reports raise nothing.
        QTest::newRow("letter case counts")
            << QByteArray("ready\ncall ended\nregistration on x successful\n") << QStringList{};
        // "successful" alone is not a registration report without "Registration on".
        QTest::newRow("successful without a registration report")
            << QByteArray("Call to sip:1@h successful\n") << QStringList{};
        // An unfinished report with no complete match raises nothing.
        QTest::newRow("half a report") << QByteArray("Registration on sip:pbx succ") << QStringList{};
    }
    // The events are compared by name, so both their kinds and their order are checked.
    void evaluation() {
        QFETCH(QByteArray, output);
        QTEST(names(EvaluateLinphoneResponse(MakeLinphoneResponse(output))), "events");
    }

    // Each line about a call names it at its very end; nothing else in the line can name one.
    void callNumberOfALine_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("call");
        // The "[call N]" tag at the end of the line becomes the event's CallId: 3 here.
        QTest::newRow("end") << QByteArray("Call terminated. [call 3]\n") << QStringList{"CallTerminated"} << 3;
        QTest::newRow("answered by us") << QByteArray("Call answered by <sip:100@h>. Connected. [call 12]\n")
                                        << QStringList{"CallConnected"} << 12;
        QTest::newRow("placed") << QByteArray("Call placed [call 4]\n") << QStringList{"CallPlaced"} << 4;
        QTest::newRow("code sent") << QByteArray("DTMF sent: 3 digits [call 2]\n") << QStringList{"DtmfSent"} << 2;
        // A line without a tag gives CallId 0.
        QTest::newRow("without a number") << QByteArray("Call ended\n") << QStringList{"LinphoneCallEnded"} << 0;
        // Only the tag that ends the line counts, so the display name's "[call 9]" is ignored and
        // the call is 2.
        QTest::newRow("a caller's name cannot name the call")
            << QByteArray("\"x [call 9]\" <sip:1@h> is contacting you [call 2]\n") << QStringList{"IncomingCall"} << 2;
        // A tag inside the caller's name does not give a call number to a ring line without one:
        // CallId stays 0.
        QTest::newRow("nor give one to a ring without its own")
            << QByteArray("\"x [call 9]\" <sip:1@h> is contacting you\n") << QStringList{"IncomingCall"} << 0;
        // Zero, negative, non-numeric and out-of-range tags all give 0. The event is still raised.
        QTest::newRow("zero") << QByteArray("Call ended [call 0]\n") << QStringList{"LinphoneCallEnded"} << 0;
        QTest::newRow("negative") << QByteArray("Call ended [call -1]\n") << QStringList{"LinphoneCallEnded"} << 0;
        QTest::newRow("not a number") << QByteArray("Call ended [call 1x]\n") << QStringList{"LinphoneCallEnded"} << 0;
        QTest::newRow("too large") << QByteArray("Call ended [call 99999999999]\n") << QStringList{"LinphoneCallEnded"}
                                   << 0;
        // A CR before the line end does not stop the tag from counting as the line's end.
        QTest::newRow("CR LF") << QByteArray("Call ended [call 7]\r\n") << QStringList{"LinphoneCallEnded"} << 7;
    }
    void callNumberOfALine() {
        QFETCH(QByteArray, output);
        const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(MakeLinphoneResponse(output));
        QTEST(names(events), "events");
        // value(0) is used rather than [0], so an empty event list does not index out of range.
        QTEST(events.value(0).CallId, "call");
    }

    // The event's Text is the reporting line alone, without the "Warming up" line before it.
    void portErrorCarriesItsLine() {
        const TLinphoneResponse response =
            MakeLinphoneResponse("Warming up\nCould not start UDP transport on port 5060\n");
        const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(response);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].Text, "Could not start UDP transport on port 5060");
    }

    // Frame lines come many times a second: they are taken out of the output before it is logged or
    // evaluated, and only the newest frame counts. Any other line stays where it was.
    void videoFrameLines_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<quint64>("newest");
        QTest::addColumn<QByteArray>("rest");
        // Output without frame lines comes back unchanged, and the result is 0.
        QTest::newRow("none") << QByteArray("Connected.\n") << quint64(0) << QByteArray("Connected.\n");
        QTest::newRow("one") << QByteArray("Video frame: 42\n") << quint64(42) << QByteArray();
        // The result is 9 even though 8 comes after it; every frame line, including the CR LF one,
        // is cut out while the other lines keep their order.
        QTest::newRow("the newest of several, between other lines")
            << QByteArray("Video frame: 7\r\nConnected.\nVideo frame: 9\nVideo frame: 8\nCall ended\n") << quint64(9)
            << QByteArray("Connected.\nCall ended\n");
        // A frame line must begin with its words, so this line stays and counts as no frame.
        QTest::newRow("not at the start of the line: not a frame line")
            << QByteArray("Info Video frame: 5\n") << quint64(0) << QByteArray("Info Video frame: 5\n");
        // A frame line without a number is still removed, but it contributes 0.
        QTest::newRow("no number") << QByteArray("Video frame: x\nReady\n") << quint64(0) << QByteArray("Ready\n");
        // A final frame line without its line end is read and removed as well.
        QTest::newRow("a line still unfinished")
            << QByteArray("Ready\nVideo frame: 12") << quint64(12) << QByteArray("Ready\n");
    }
    // TakeVideoFrameLines returns the newest frame number and rewrites output in place, which the
    // second check reads.
    void videoFrameLines() {
        QFETCH(QByteArray, output);
        QTEST(TakeVideoFrameLines(output), "newest");
        QTEST(output, "rest");
    }

    // VideoStopped is raised for its own line, before the end of the call that follows it.
    void videoStopped() {
        QCOMPARE(names(EvaluateLinphoneResponse(MakeLinphoneResponse("Video stopped\nCall terminated.\n"))),
                 (QStringList{"VideoStopped", "CallTerminated"}));
    }

    // The report names how many digits the code had, so a log or a test can tell the codes apart.
    void dtmfSentCarriesItsDigits_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("digits");
        // Number takes the digit count from the report: 4 here.
        QTest::newRow("a code") << QByteArray("DTMF sent: 4 digits\n") << 4;
        // The leading prompt is removed before matching, so the count 22 is still found.
        QTest::newRow("after a prompt") << QByteArray("linphonec> DTMF sent: 22 digits\n") << 22;
        // The event is raised even without a count, with Number 0.
        QTest::newRow("no number") << QByteArray("DTMF sent:\n") << 0;
    }
    void dtmfSentCarriesItsDigits() {
        QFETCH(QByteArray, output);
        const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(MakeLinphoneResponse(output));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].Kind, TLinphoneEventKind::DtmfSent);
        QTEST(events[0].Number, "digits");
    }

    // Each row splits a ring text into the number before "@", the address before ">" or " is", and
    // both joined as FullString.
    void callerParse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("full");
        QTest::newRow("display name and >") << "\"Door 1\" <sip:100@10.0.0.5> is contacting you."
                                            << "100"
                                            << "10.0.0.5"
                                            << "100@10.0.0.5";
        QTest::newRow("ended by ' is'") << "sip:100@10.0.0.5 is contacting you"
                                        << "100"
                                        << "10.0.0.5"
                                        << "100@10.0.0.5";
        // An "@" that comes before "sip:" spoils the parse: all three fields come out empty.
        QTest::newRow("@ before sip:") << "admin@host: sip:100@10.0.0.5> calls"
                                       << ""
                                       << ""
                                       << "";
        // Without an end marker the number is still found, but the address and FullString stay
        // empty.
        QTest::newRow("no end") << "sip:100@10.0.0.5 calls"
                                << "100"
                                << ""
                                << "";
        // Without "sip:" nothing is parsed.
        QTest::newRow("no sip:") << "100@10.0.0.5 is contacting you"
                                 << ""
                                 << ""
                                 << "";
        // An empty number before "@" empties every field.
        QTest::newRow("no number") << "<sip:@10.0.0.5> is contacting you"
                                   << ""
                                   << ""
                                   << "";
        // A ">" that stands before the address cannot end it, so only the number is found.
        QTest::newRow("> before the address") << "a> b <sip:100@10.0.0.5 is contacting you"
                                              << "100"
                                              << ""
                                              << "";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "";
        // Direction controls would let a caller's name or address read as another in the title, the
        // notification, the history or its CSV export; they go before anything is parsed.
        const QString rlo(QChar(0x202E)), lri(QChar(0x2066)), pdi(QChar(0x2069)), rlm(QChar(0x200F));
        // The override character is removed before parsing, so the number reads "001" in its plain
        // order.
        QTest::newRow("right-to-left override in the number")
            << "\"Door\" <sip:" + rlo + "001@10.0.0.5> is contacting you"
            << "001"
            << "10.0.0.5"
            << "001@10.0.0.5";
        // Isolate characters and both direction marks are stripped from the address as well.
        QTest::newRow("isolates and marks in the address")
            << "<sip:100@" + lri + "10.0.0.5" + pdi + rlm + QChar(0x200E) + "> is contacting you"
            << "100"
            << "10.0.0.5"
            << "100@10.0.0.5";
        // The embedding, override and isolate characters in the display name are stripped too, and
        // the fields are parsed as usual.
        QTest::newRow("every kind in the display name, none reaches the fields")
            << "\"" + QString(QChar(0x202A)) + QChar(0x202B) + QChar(0x202C) + QChar(0x202D) + QChar(0x2067) +
                   QChar(0x2068) + "x\" <sip:1@h> is contacting you"
            << "1"
            << "h"
            << "1@h";
        // Letters of a right-to-left script are kept unchanged: only the control characters are
        // stripped.
        QTest::newRow("other letters of right-to-left scripts stay")
            << QString("<sip:%1@h> is contacting you").arg(QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"))
            << QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d") << "h"
            << QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d@h");
    }
    void callerParse() {
        QFETCH(QString, text);
        const TIncommingPhoneNumber caller = GetCallNumberRinging(text);
        QTEST(caller.PhoneNumber, "number");
        QTEST(caller.IPAddress, "address");
        QTEST(caller.FullString, "full");
    }

    // Each row checks that the caller is parsed from the ring line itself, never from other text
    // in the same pass.
    void callerComesFromItsOwnLine_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("full");
        // The registration line's "sip:reg@pbx" comes first in the pass, yet the caller is taken
        // from the ring line.
        QTest::newRow("registration report before") << QByteArray("Registration on sip:reg@pbx:5060 successful\n"
                                                                  "\"Door\" <sip:100@10.0.0.5> is contacting you\n")
                                                    << "100@10.0.0.5";
        // The prompt in front of the ring line is removed, while the host's own "elinphonec" stays
        // in the caller.
        QTest::newRow("host ending in the prompt's word")
            << QByteArray("linphonec> \"Door\" <sip:x@elinphonec> is contacting you\n") << "x@elinphonec";
        // Prompt removal ignores letter case, but it still leaves a host that merely ends in the
        // prompt's word.
        QTest::newRow("host in capitals ending in the prompt's word")
            << QByteArray("<sip:100@door.LINPHONEC> is contacting you\n") << "100@door.LINPHONEC";
        // A ring line without "sip:" still raises IncomingCall, with an empty caller.
        QTest::newRow("nothing to parse") << QByteArray("Someone is contacting you\n") << "";
    }
    void callerComesFromItsOwnLine() {
        QFETCH(QByteArray, output);
        const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(MakeLinphoneResponse(output));
        // The first IncomingCall is taken, so other events raised before it in the same pass do
        // not matter.
        const auto incoming = std::find_if(events.begin(), events.end(), [](const TLinphoneEvent& e) {
            return e.Kind == TLinphoneEventKind::IncomingCall;
        });
        QVERIFY(incoming != events.end()); // raised even when nothing could be parsed
        QTEST(incoming->Caller.FullString, "full");
    }

    // The engine's line before a ring line says where the call really came from; it raises nothing itself
    // and belongs to the next ring line, also one in the next pass.
    void callerSource_data() {
        QTest::addColumn<QByteArrayList>("passes");
        QTest::addColumn<QStringList>("sources"); // of the incoming calls, in order
        // The source line's address goes to the ring line that follows it in the same pass.
        QTest::newRow("same pass")
            << QByteArrayList{"Incoming call source: 10.0.0.66\n<sip:1@10.0.0.5> is contacting you\n"}
            << QStringList{"10.0.0.66"};
        QTest::newRow("ring line in the next pass")
            << QByteArrayList{"Incoming call source: 10.0.0.66\n", "<sip:1@10.0.0.5> is contacting you\n"}
            << QStringList{"10.0.0.66"};
        // A ring line with no source line before it gets an empty SourceAddress.
        QTest::newRow("no source line: empty")
            << QByteArrayList{"<sip:1@10.0.0.5> is contacting you\n"} << QStringList{""};
        // Once a ring has used the source, the next ring finds none, even in a later pass.
        QTest::newRow("a source serves one ring only")
            << QByteArrayList{"Incoming call source: 10.0.0.66\n<sip:1@h> is contacting you\n",
                              "<sip:2@h> is contacting you\n"}
            << QStringList{"10.0.0.66", ""};
        // Each source goes to the ring line that follows it; a CR LF ending on the source line
        // changes nothing.
        QTest::newRow("two calls in one pass")
            << QByteArrayList{"Incoming call source: 10.0.0.1\n<sip:1@h> is contacting you\nCall terminated.\n"
                              "Incoming call source: 10.0.0.2\r\n<sip:2@h> is contacting you\n"}
            << QStringList{"10.0.0.1", "10.0.0.2"};
        // Direction controls are stripped from the source address too.
        QTest::newRow("direction controls removed")
            << QByteArrayList{"Incoming call source: " + QString(QChar(0x202E)).toUtf8() +
                              "10.0.0.9\n<sip:1@h> is contacting you\n"}
            << QStringList{"10.0.0.9"};
    }
    // Each pass is built on its own, and the source still waiting at the end of one pass is
    // carried into the next, as the program does between reads.
    void callerSource() {
        QFETCH(QByteArrayList, passes);
        QStringList sources;
        QString pending;
        for (const QByteArray& bytes : passes) {
            TLinphoneResponse response = MakeLinphoneResponse(bytes);
            // This must be set before evaluation, so that a ring line at the start of the pass can
            // use the source left by the earlier pass.
            response.PendingCallSource = pending;
            for (const TLinphoneEvent& event : EvaluateLinphoneResponse(response))
                if (event.Kind == TLinphoneEventKind::IncomingCall)
                    sources << event.Caller.SourceAddress;
            // The source is carried only if no ring line used it in this pass; otherwise the next
            // pass starts with none.
            pending = PendingCallSource(response);
        }
        QTEST(sources, "sources");
        // A source line by itself raises no event.
        QVERIFY(EvaluateLinphoneResponse(MakeLinphoneResponse("Incoming call source: 10.0.0.66\n")).isEmpty());
    }

    // A line cut by a pass boundary waits for its end and is evaluated once, whole.
    void wholeLinesAcrossPasses() {
        // The buffer holds raw output. Pending returns only the part up to its last line end, and
        // Release drops bytes the caller has already handled.
        TLinphoneOutputBuffer buffer;
        buffer.Append("Ready\nRegistration on sip:pbx succ");
        // "Ready\n" is complete, while the cut report waits for its line end.
        QCOMPARE(buffer.Pending(), QByteArray("Ready\n"));
        // 6 is the length of "Ready\n", so the buffer keeps only the cut report.
        buffer.Release(6);
        QCOMPARE(buffer.Pending(), QByteArray());
        buffer.Append("essful\nCall");
        const QByteArray second = buffer.Pending();
        // The two pieces are joined into one whole line and evaluated once, giving a single
        // Registered.
        QCOMPARE(second, QByteArray("Registration on sip:pbx successful\n"));
        QCOMPARE(names(EvaluateLinphoneResponse(MakeLinphoneResponse(second))), QStringList{"Registered"});
        // Releasing the joined line leaves only "Call", which has no line end yet.
        buffer.Release(second.size());
        // The engine has ended: what is left counts, line end or not.
        QCOMPARE(buffer.Pending(true), QByteArray("Call"));
    }

    // Output without line ends must not be held without bound.
    void unfinishedLineIsBounded() {
        // Bytes without a line end are held only up to MaxHeldBytes.
        TLinphoneOutputBuffer buffer;
        const QByteArray garbage(TLinphoneOutputBuffer::MaxHeldBytes, 'x');
        buffer.Append(garbage);
        // At exactly the limit the bytes are still held back as an unfinished line.
        QCOMPARE(buffer.Pending(), QByteArray());
        buffer.Append("Ready");
        // Once more bytes push the total past MaxHeldBytes, everything held is handed out whole,
        // line end or not.
        QCOMPARE(buffer.Pending(), garbage + "Ready");
        buffer.Release(buffer.Pending().size());
        // After the release nothing is held, so memory use falls back to zero.
        QCOMPARE(buffer.Size(), 0);
    }

    // For the register command, the log copy drops the password. The rows show that anything after
    // the proxy field goes, blanks included. With only three words, the third word goes as well,
    // leaving a trailing blank. Other commands are logged unchanged.
    void commandLogCopy_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("logged");
        QTest::newRow("register") << "register sip:100@pbx:5060 proxy:5060 secret"
                                  << "register sip:100@pbx:5060 proxy:5060 ";
        QTest::newRow("register, empty password") << "register sip:100@pbx:5060 proxy:5060 "
                                                  << "register sip:100@pbx:5060 proxy:5060 ";
        QTest::newRow("password with blanks") << "register sip:100@pbx:5060 proxy:5060 my secret words"
                                              << "register sip:100@pbx:5060 proxy:5060 ";
        QTest::newRow("register without proxy") << "register sip:100@pbx:5060 pbx:5060"
                                                << "register sip:100@pbx:5060 ";
        QTest::newRow("other command") << "call 100@pbx --audio-only"
                                       << "call 100@pbx --audio-only";
        QTest::newRow("relay code") << "*12#"
                                    << "*12#";
        QTest::newRow("empty") << ""
                               << "";
    }
    // CommandLogCopy is checked as a pure function on the command text.
    void commandLogCopy() {
        QFETCH(QString, command);
        QTEST(CommandLogCopy(command), "logged");
    }
};

// Only a core application is created: response parsing needs no widgets.
QTEST_GUILESS_MAIN(TestSipResponse)
#include "test_sip_response.moc"
