// Arbitrary engine output, arriving in arbitrary pieces, through the line buffer, the pass text, the
// evaluation and the caller parser. The first byte of the input sets the piece size.
#include "sip/linphone_response.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    const QByteArray output(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    TLinphoneOutputBuffer buffer;
    for (qsizetype at = 0; at <= output.size(); at += static_cast<qsizetype>(piece)) {
        const bool last = at + static_cast<qsizetype>(piece) > output.size();
        buffer.Append(output.mid(at, static_cast<qsizetype>(piece)));
        const QByteArray pending = buffer.Pending(last);
        // Only whole lines leave the buffer, unless it is the end or the held line has grown too long.
        if (!last && !pending.isEmpty() && !pending.endsWith('\n') &&
            pending.size() <= TLinphoneOutputBuffer::MaxHeldBytes)
            std::abort();
        const TLinphoneResponse response = MakeLinphoneResponse(pending);
        for (const TLinphoneEvent& event : EvaluateLinphoneResponse(response)) {
            if (event.Kind == TLinphoneEventKind::IncomingCall &&
                !response.Text.contains(QLatin1String("contacting you")))
                std::abort();
        }
        for (const QString& line : response.Lines)
            GetCallNumberRinging(line);
        CommandLogCopy(QString::fromUtf8(output.mid(at, static_cast<qsizetype>(piece))));
        buffer.Release(pending.size());
    }
    if (buffer.Size() != 0)
        std::abort();
    return 0;
}
