// The event log's one-line rule against any text. The input's first byte chooses how the rest is read (even:
// UTF-8, odd: UTF-16, which brings lone surrogates and the Unicode line separators); the text is cut at
// U+001F into several logged texts. Properties: the file holds only whole lines ending in CR LF, each the
// date and time, a tab and the text in quotes, and no control character of a text reaches it; the view
// gets the same lines as the file (but for what UTF-8 cannot hold).
#include "core/app_state.h"
#include "core/event_log.h"
#include "fuzz/fuzz_support.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdint>

namespace {

bool Forbidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    DataFolder = ScratchFolder() + QStringLiteral("/data/");
    QDir().mkpath(DataFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    const QString text =
        data[0] % 2 == 0 ? QString::fromUtf8(rest, length) : QString(reinterpret_cast<const QChar*>(rest), length / 2);
    const QStringList texts = text.split(QChar(0x1F));

    const QString path = EventLog::logFilePath();
    QFile::remove(path);
    QStringList viewed;
    {
        EventLog log;
        QObject::connect(&log, &EventLog::lineLogged, [&viewed](const QString& line) { viewed << line; });
        for (const QString& one : texts)
            log.LogMessage(one);
    }

    QFile file(path);
    Require(file.open(QIODevice::ReadOnly), "the log file is there");
    const QByteArray bytes = file.readAll();
    Require(bytes.count('\n') == bytes.count("\r\n") && bytes.count('\r') == bytes.count("\r\n"),
            "CR and LF only as line ends");
    Require(bytes.endsWith("\"\r\n"), "the file ends with a whole line");
    QStringList lines = QString::fromUtf8(bytes.chopped(2)).split(QStringLiteral("\r\n"));
    Require(lines.size() >= viewed.size() && lines.size() <= viewed.size() + 1,
            "the file holds the viewed lines (and a count of repeats at the end)");
    Require(lines.size() <= 2 * texts.size(), "no more lines than texts and counts");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype tab = line.indexOf(u'\t');
        Require(tab > 0 && line.at(tab + 1) == u'"' && line.endsWith(u'"'), "date, tab, text in quotes");
        const QString written = line.sliced(tab + 2).chopped(1);
        for (const char32_t c : written.toUcs4())
            Require(!Forbidden(c), "no control character of a text reaches the file");
        // The file holds UTF-8, where a lone surrogate of the text cannot go as it is.
        if (i < viewed.size())
            Require(viewed[i].toUtf8() == written.toUtf8(), "the view gets the file's line");
    }
    return 0;
}
