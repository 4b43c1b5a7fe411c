// A settings file of arbitrary text: loaded into the configuration, saved, and loaded again.
// Property: what was loaded survives the save, apart from what the file format cannot hold.
#include "config/config_model.h"
#include "config/credentials.h"
#include "config/folders.h"
#include "config/settings_file.h"
#include "fuzz/fuzz_support.h"

#include <QRect>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace {

QStringList ReadLines(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n') : QStringList();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString folder = ScratchFolder() + QStringLiteral("/settings");
    MakePrivateFolder(folder);
    QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A value is written as one line, so a CR inside one is saved as a blank; only line ends keep theirs.
    for (qsizetype i = 0; i < content.size(); ++i)
        if (content[i] == '\r' && (i + 1 == content.size() || content[i + 1] != '\n'))
            content[i] = ' ';
    WriteWholeFile(SettingsFilePath(folder), content);

    auto loaded = std::make_unique<TConfig>();
    LoadConfiguration(*loaded, folder, 1);
    Require(loaded->Doors >= 0 && loaded->Doors <= DoorsMax, "the door count is within the table");

    const QRect window(12, 34, 560, 780);
    bool logged = false;
    Require(SaveConfiguration(*loaded, folder, window, [&logged](const QString&) { logged = true; }) && !logged,
            "the configuration saves without an error");

    auto reloaded = std::make_unique<TConfig>();
    LoadConfiguration(*reloaded, folder, 1);

    // The window's geometry is written instead of the loaded one; the account key holds a user and a
    // password together, so one without the other is not kept.
    loaded->Form_Left = window.left();
    loaded->Form_Top = window.top();
    loaded->Form_Width = window.width();
    loaded->Form_Height = window.height();
    if (EncodeCredentials(loaded->SIPserverAccount, loaded->SIPserverPassword).isEmpty()) {
        loaded->SIPserverAccount.clear();
        loaded->SIPserverPassword.clear();
    }
    if (!(*reloaded == *loaded)) {
        // Shows the difference as the lines of the two files that differ.
        const QString other = folder + QStringLiteral("/reloaded");
        MakePrivateFolder(other);
        SaveConfiguration(*reloaded, other, window, {});
        const QStringList before = ReadLines(SettingsFilePath(folder));
        const QStringList after = ReadLines(SettingsFilePath(other));
        for (qsizetype i = 0; i < qMax(before.size(), after.size()); ++i)
            if (before.value(i) != after.value(i))
                std::fprintf(stderr, "saved:    %s\nreloaded: %s\n", qPrintable(before.value(i)),
                             qPrintable(after.value(i)));
    }
    Require(*reloaded == *loaded, "a saved configuration loads back unchanged");
    return 0;
}
