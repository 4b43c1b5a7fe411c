// Build tool: renders the picture catalogue (pictures.list) from its SVG sources into PNG files of the
// exact sizes of each family and writes the .qrc that compiles them into the program.
//
//   qorin_render_pictures <catalogue> <svg folder> <output folder>
//
// Any fault in the catalogue or a source stops the build with a message: a picture that is silently
// missing would only show up as an empty button on a user's screen.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>
#include <stdexcept>

namespace {

// One size of a family: the suffix used in file names and the pixel size to render, for instance
// "640" with 640 × 480.
struct SizeEntry {
    QString suffix;
    QSize size;
};

// Every fault is thrown to main, which prints the message and ends with exit code 1.
[[noreturn]] void fail(const QString& where, const QString& what) {
    throw std::runtime_error((where + ": " + what).toStdString());
}

QSize parseSize(const QString& text, const QString& where) {
    // Only lower-case "x" between two runs of digits is accepted, for example "60x60"; "60X60" or
    // "60 x 60" stops the build.
    static const QRegularExpression pattern("^(\\d+)x(\\d+)$");
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        fail(where, "bad size \"" + text + "\"");
    return {match.captured(1).toInt(), match.captured(2).toInt()};
}

// "45x30" is both the suffix and the size, while "640=640x480" gives suffix "640" and size 640 ×
// 480.
SizeEntry parseSizeEntry(const QString& text, const QString& where) {
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return {text, parseSize(text, where)};
    return {text.left(equals), parseSize(text.mid(equals + 1), where)};
}

QString substitute(QString source, const QMap<QString, QString>& values, const QString& where) {
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        source.replace("{{" + it.key() + "}}", it.value());
    // A {{name}} that is still present after substitution has no value on the picture line and
    // stops the build.
    static const QRegularExpression leftover("\\{\\{([^}]*)\\}\\}");
    const auto match = leftover.match(source);
    if (match.hasMatch())
        fail(where, "no value for {{" + match.captured(1) + "}}");
    return source;
}

bool isOpaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
    return true;
}

QImage render(const QByteArray& svg, QSize size, const QString& where) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        fail(where, "the SVG source cannot be read");
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The image starts fully transparent, so areas the SVG leaves empty stay transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // The SVG is drawn to fill the whole target rectangle, so its proportions follow the catalogue
    // size.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    // Opaque pictures (backgrounds, flags) need no alpha channel.
    return image.convertToFormat(isOpaque(image) ? QImage::Format_RGB32 : QImage::Format_ARGB32);
}

void run(const QString& cataloguePath, const QString& svgFolder, const QString& outputFolder) {
    QFile catalogue(cataloguePath);
    if (!catalogue.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(cataloguePath, "cannot be read");
    const QString pictureFolder = outputFolder + "/pictures";
    QDir().mkpath(pictureFolder);

    // A family must be declared on a size line before any picture line uses it; a later size line
    // for the same family replaces the sizes only for pictures that come after it.
    QMap<QString, QList<SizeEntry>> families;
    // The .qrc lists the files in this order.
    QStringList written; // lower-case file names, in catalogue order
    // File names are compared after lower-casing, so two stems that differ only in letter case
    // collide here.
    QSet<QString> seen;
    int lineNumber = 0;
    QTextStream in(&catalogue);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNumber;
        const QString where = cataloguePath + ":" + QString::number(lineNumber);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The line is already trimmed and not empty, so words[0] always exists.
        const QStringList words = line.split(QRegularExpression("\\s+"));
        if (words[0] == "size") {
            if (words.size() < 3)
                fail(where, "a size line needs a family and at least one size");
            QList<SizeEntry> sizes;
            for (qsizetype i = 2; i < words.size(); ++i)
                sizes.append(parseSizeEntry(words[i], where));
            families.insert(words[1], sizes);
            continue;
        }
        if (words.size() < 3)
            fail(where, "a picture line needs a stem, a source and a family");
        const QString& stem = words[0];
        if (!families.contains(words[2]))
            fail(where, "unknown family \"" + words[2] + "\"");
        // Parameters take the form name=value; a word with no name before the '=' stops the build.
        QMap<QString, QString> values;
        for (qsizetype i = 3; i < words.size(); ++i) {
            const qsizetype equals = words[i].indexOf('=');
            if (equals <= 0)
                fail(where, "bad parameter \"" + words[i] + "\"");
            values.insert(words[i].left(equals), words[i].mid(equals + 1));
        }
        QFile sourceFile(svgFolder + "/" + words[1]);
        if (!sourceFile.open(QIODevice::ReadOnly))
            fail(where, "missing source " + sourceFile.fileName());
        const QString source = QString::fromUtf8(sourceFile.readAll());

        // A stem containing {N} produces four pictures, numbered 1 to 4, and each one also
        // receives N as a value for {{N}} in the SVG.
        const bool numbered = stem.contains("{N}");
        for (int n = 1; n <= (numbered ? 4 : 1); ++n) {
            QString name = stem;
            if (numbered) {
                name.replace("{N}", QString::number(n));
                values.insert("N", QString::number(n));
            }
            const QByteArray svg = substitute(source, values, where).toUtf8();
            for (const SizeEntry& entry : families.value(words[2])) {
                // The name is lower-cased to match PictureResourcePath, so "Qorin_pozadi" with
                // suffix "1280" is written as "qorin_pozadi_1280.png".
                const QString fileName = (name + "_" + entry.suffix).toLower() + ".png";
                if (seen.contains(fileName))
                    fail(where, "picture " + fileName + " is named twice");
                seen.insert(fileName);
                const QImage image = render(svg, entry.size, where + " (" + fileName + ")");
                if (!image.save(pictureFolder + "/" + fileName, "PNG"))
                    fail(where, "cannot write " + fileName);
                written.append(fileName);
            }
        }
    }

    QFile qrc(outputFolder + "/pictures.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        fail(qrc.fileName(), "cannot be written");
    QTextStream out(&qrc);
    out << "<RCC>\n  <qresource prefix=\"/pictures\">\n";
    for (const QString& fileName : written)
        out << "    <file alias=\"" << fileName << "\">pictures/" << fileName << "</file>\n";
    out << "  </qresource>\n</RCC>\n";
}

} // namespace

int main(int argc, char** argv) {
    // Text in the pictures needs the font database, which needs a GUI application; no display is used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: qorin_render_pictures <catalogue> <svg folder> <output folder>\n");
        // Exit code 2 means a wrong argument count, and 1 means a catalogue or source fault.
        return 2;
    }
    try {
        run(args[1], args[2], args[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorin_render_pictures: %s\n", error.what());
        return 1;
    }
    return 0;
}
