// Turns a manual written in Markdown into a PDF file (A4, page numbers at the foot of each page).
//   qorin_make_manual <source.md> <target.pdf>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qorin_make_manual <source.md> <target.pdf>\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString text = QString::fromUtf8(source.readAll());

    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);
    document.setMarkdown(text);

    const QString target = QString::fromLocal8Bit(argv[2]);
    QPdfWriter writer(target);
    // Printing lays the text out with margins of 2 cm and the page number in the bottom margin.
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("Qorin office"));
    // The first heading is the manual's title.
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    writer.setTitle(firstLine.startsWith(QLatin1Char('#')) ? firstLine.mid(firstLine.indexOf(QLatin1Char(' ')) + 1)
                                                           : QFileInfo(target).baseName());
    document.print(&writer);
    if (!QFileInfo(target).size()) {
        std::fprintf(stderr, "no PDF written to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
