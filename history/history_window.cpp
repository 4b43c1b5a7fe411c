/*
 * Shows the history window: a table model that reads rings or entries a page at a time, the
 * pictures of the chosen entry, and the delete, export and sharing controls. THistoryModel reads
 * through its own connections, named uniquely, from the shared server while the store reports
 * Connected, and otherwise from this desk's file opened for reading; pictures and thumbnails come
 * from the same source as the rows, since their ids belong to it. The store's Changed signal
 * reaches ReloadLater, which starts a single-shot timer that reloads the model and refills the
 * desk filter. Choosing a row calls ShowEntry, which lists the pictures and hands the first to
 * ShowPicture. Export runs on a worker thread while a progress window polls shared atomic
 * counters.
 */
#include "history/history_window.h"

#include "core/colour_contrast.h"
#include "history/history_export.h"
#include "history/history_store.h"
#include "history/history_texts.h"
#include "i18n/language_engine.h"
#include "i18n/lexicon.h"
#include "i18n/question_box.h"
#include "i18n/widget_translation.h"
#include "ui_history_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>

namespace {
using namespace history_text;

// Half the stored thumbnail size: 80 x 60 in the list.
const QSize ThumbnailSize(THistoryStore::ThumbnailWidth / 2, THistoryStore::ThumbnailHeight / 2);
} // namespace

// Each window's model has its own named connection; the cache holds up to 300 pixmaps, as each is
// inserted with cost 1.
THistoryModel::THistoryModel(const QString& databasePath, QObject* parent)
    : QAbstractTableModel(parent), FPath(databasePath),
      FDb(QStringLiteral("history-window-") + QUuid::createUuid().toString(QUuid::WithoutBraces)), FThumbnails(300) {}

// Errors 1 to 9 map in order onto the lexicon from ServerErrorFirst, which is 103: Login (5) gives
// 107. None is bounded up to 1 and shows the first text.
QString SharedErrorText(THistoryServerError error) {
    const int index = qBound(1, int(error), int(THistoryServerError::Other));
    return Lexicon(ServerErrorFirst + index - 1);
}

// Only makes the server object; it connects at the next Reload, and only once UseServer has asked
// for it.
void THistoryModel::ShareWith(const THistoryServerAddress& address, const QString& desk) {
    FAddress = address;
    FDesk = desk;
    FServer = std::make_unique<THistoryServerDb>(
        QStringLiteral("history-window-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces), desk);
}

// Without ShareWith there is no server object and the wish stays false; FUsingServer follows at
// the next Reload.
void THistoryModel::UseServer(bool use) {
    FWantServer = use && FServer;
    if (!FWantServer && FServer)
        FServer->Close();
}

void THistoryModel::SetDeskFilter(const QString& desk) {
    FDeskFilter = desk;
    Reload();
}

QStringList THistoryModel::Desks() {
    return FUsingServer ? FServer->Desks() : QStringList();
}

// Rows, pictures and thumbnails must all come from one source, since an id from one means nothing
// in the other.
THistorySource& THistoryModel::Source() {
    if (FUsingServer)
        return *FServer;
    return FDb;
}

// The shared history while the writer reaches it (so a connection here is quick), or this desk's file.
QList<THistoryRow> THistoryModel::ReadRows(qint64 beforeUtc, qint64 beforeId) {
    // After a server error while reading, the model closes the server and reads the file, for this
    // page and the ones after, until the next Reload tries the server again.
    if (FUsingServer) {
        QList<THistoryRow> rows = FServer->Rows(FMissedOnly, FDeskFilter, beforeUtc, beforeId, PageSize);
        if (FServer->Error() == THistoryServerError::None)
            return rows;
        FServer->Close();
        FUsingServer = false;
    }
    return FDb.IsOpen() ? FDb.Rows(FMissedOnly, beforeUtc, beforeId, PageSize) : QList<THistoryRow>();
}

// The thumbnail cache is cleared with the rows, as a Reload may switch source and its ids change
// with it.
void THistoryModel::Reload() {
    beginResetModel();
    FRows.clear();
    FThumbnails.clear();
    FAtEnd = false;
    // The writer creates the file; until it exists there is nothing to show.
    if (!FDb.IsOpen())
        FDb.OpenForReading(FPath);
    // An open server connection is reused; otherwise a connection is tried with a 2-second limit.
    FUsingServer = FWantServer && (FServer->IsOpen() || FServer->Open(FAddress, 2));
    FRows = ReadRows(0, 0);
    // A page shorter than PageSize is the last one, so fetchMore stops asking.
    FAtEnd = FRows.size() < PageSize;
    endResetModel();
}

void THistoryModel::SetMissedOnly(bool missedOnly) {
    FMissedOnly = missedOnly;
    Reload();
}

const THistoryRow* THistoryModel::RowAt(int row) const {
    return row >= 0 && row < FRows.size() ? &FRows[row] : nullptr;
}

int THistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(FRows.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

bool THistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !FAtEnd && (FUsingServer || FDb.IsOpen());
}

// Paging by cursor: the last row's start time and id tell the source where the next page begins.
// Without rows there is no cursor.
void THistoryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent) || FRows.isEmpty())
        return;
    const THistoryRow& last = FRows.last();
    const QList<THistoryRow> more = ReadRows(last.Entry.StartedUtc, last.Id);
    FAtEnd = more.size() < PageSize;
    if (more.isEmpty())
        return;
    beginInsertRows({}, int(FRows.size()), int(FRows.size() + more.size() - 1));
    FRows += more;
    endInsertRows();
}

QString THistoryModel::TimeText(qint64 utc) {
    // The date as the interface language writes it, whatever the system's own locale says ("13.12.26", not
    // "13 Dec 2026" in a German window); the time in 24 hours, as the door openings show it.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(utc).toLocalTime();
    return InterfaceLocale().toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           when.time().toString(QStringLiteral("HH:mm:ss"));
}

QColor THistoryModel::AlarmColour(const QPalette& palette) {
    // Red that reads on the list's own background: dark red on a light list, light red on a dark one, and the
    // list's own text colour where neither would.
    const QColor base = palette.color(QPalette::Base);
    return ReadableOn(base, {QColor(0xb0, 0, 0), QColor(0xff, 0x9a, 0x90), palette.color(QPalette::Text)});
}

// A door opening always takes the text at OutcomeFirst + None. Values outside the enum are clamped
// into 0 .. None, so a bad value shows a real outcome's text, not an empty one.
QString THistoryModel::OutcomeText(THistoryOutcome outcome, THistoryKind kind) {
    if (kind == THistoryKind::DoorOpening)
        return Lexicon(OutcomeFirst + int(THistoryOutcome::None));
    return Lexicon(OutcomeFirst + qBound(0, int(outcome), int(THistoryOutcome::None)));
}

// An empty text for Sent lets callers fall back to the outcome's own text.
QString THistoryModel::DoorResultText(THistoryDoorResult result) {
    switch (result) {
    case THistoryDoorResult::Sent:
        return {};
    case THistoryDoorResult::Pending:
        return Lexicon(NotFinished);
    case THistoryDoorResult::Busy:
        return Lexicon(DoorFailedText).arg(Lexicon(21));
    case THistoryDoorResult::NoAnswer:
        return Lexicon(DoorFailedText).arg(Lexicon(59));
    case THistoryDoorResult::CallEnded:
        return Lexicon(DoorFailedText).arg(Lexicon(78));
    case THistoryDoorResult::NotConfirmed:
        return Lexicon(DoorFailedText).arg(Lexicon(79));
    case THistoryDoorResult::LoginRefused:
    case THistoryDoorResult::NotFound:
    case THistoryDoorResult::HttpError:
    case THistoryDoorResult::TimedOut:
    case THistoryDoorResult::Unreachable:
    case THistoryDoorResult::Certificate:
        // The reasons of a relay's web address, in the lexicon in this order.
        return Lexicon(DoorFailedText)
            .arg(Lexicon(RelayFailureFirst + int(result) - int(THistoryDoorResult::LoginRefused)));
    }
    return {};
}

// For a door opening, the first door's result, when it has one, takes the place of the outcome.
QString THistoryModel::EntryOutcomeText(const THistoryEntry& entry) {
    if (entry.Kind == THistoryKind::DoorOpening && !entry.Doors.isEmpty())
        if (const QString result = DoorResultText(entry.Doors.first().Result); !result.isEmpty())
            return result;
    return OutcomeText(entry.Outcome, entry.Kind);
}

// Rows from the server carry the ring's outcome over all desks, with row.Desk naming the desk that
// answered or declined; other kinds and outcomes use the entry's own text.
QString THistoryModel::RowOutcomeText(const THistoryRow& row) const {
    const THistoryEntry& e = row.Entry;
    if (!FUsingServer || e.Kind != THistoryKind::Ring)
        return EntryOutcomeText(e);
    switch (e.Outcome) {
    case THistoryOutcome::AnsweredHere:
        return row.Desk == FDesk ? Lexicon(AnsweredHereShared) : Lexicon(AnsweredAt).arg(row.Desk);
    case THistoryOutcome::Declined:
        return Lexicon(DeclinedAt).arg(row.Desk);
    case THistoryOutcome::Missed:
        return Lexicon(MissedEverywhere);
    default:
        return EntryOutcomeText(e);
    }
}

QString THistoryModel::DoorText(const THistoryEntry& entry) {
    // A negative door index means the caller matched no configured door, so the caller's own text
    // is shown.
    if (entry.DoorIndex < 0)
        return Lexicon(UnknownCaller) + QStringLiteral(": ") + entry.Caller;
    return entry.DoorName;
}

// Each door as "relay (HH:mm:ss)" or "relay (HH:mm:ss, result)", joined with commas.
QString THistoryModel::DoorsOpenedText(const THistoryEntry& entry) {
    QStringList doors;
    for (const THistoryDoorOpening& door : entry.Doors) {
        QString when =
            QDateTime::fromMSecsSinceEpoch(door.OpenedUtc).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        if (const QString result = DoorResultText(door.Result); !result.isEmpty())
            when += QStringLiteral(", ") + result;
        doors << QStringLiteral("%1 (%2)").arg(door.Relay).arg(when);
    }
    return doors.join(QStringLiteral(", "));
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
    const THistoryRow* row = RowAt(index.row());
    if (!row)
        return {};
    const THistoryEntry& e = row->Entry;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case ColumnPicture:
            // The text only for rows without a picture; the picture itself comes as the
            // decoration.
            return row->FirstPictureId == 0 ? Lexicon(NoPicture) : QVariant();
        case ColumnTime:
            return TimeText(e.StartedUtc);
        case ColumnDoor:
            return DoorText(e);
        case ColumnOutcome:
            return RowOutcomeText(*row);
        case ColumnDoors:
            return DoorsOpenedText(e);
        }
    } else if (role == Qt::DecorationRole && index.column() == ColumnPicture && row->FirstPictureId != 0) {
        // Read when the view draws the row: only visible rows cost a read.
        if (QPixmap* cached = FThumbnails.object(row->FirstPictureId))
            return *cached;
        QPixmap thumbnail;
        // Source() reads a database, so it is not const. A thumbnail that fails to decode is
        // cached as a null pixmap too and is not read again.
        thumbnail.loadFromData(const_cast<THistoryModel*>(this)->Source().Thumbnail(row->FirstPictureId), "JPEG");
        ++FThumbnailsRead;
        if (!thumbnail.isNull())
            thumbnail = thumbnail.scaled(ThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        FThumbnails.insert(row->FirstPictureId, new QPixmap(thumbnail));
        return thumbnail;
    } else if (role == Qt::ToolTipRole && index.column() == ColumnDoor) {
        return e.Caller;
    } else if (role == Qt::ForegroundRole && index.column() == ColumnOutcome &&
               (e.Outcome == THistoryOutcome::Missed ||
                (e.Kind == THistoryKind::DoorOpening && !e.Doors.isEmpty() && DoorFailed(e.Doors.first().Result)))) {
        return AlarmColour(QApplication::palette());
    }
    return {};
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return Lexicon(ColumnFirst + section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

THistoryWindow::THistoryWindow(const QString& databasePath, THistoryStore* store, QWidget* parent)
    : QDialog(parent, Qt::Window), ui(new Ui::THistoryWindow), FStore(store),
      FModel(new THistoryModel(databasePath, this)), FReloadTimer(new QTimer(this)) {
    // The hint label shows only the writes-stopped or server-away message, so it starts hidden.
    ui->setupUi(this);
    ui->LabelHint->hide();
    ui->ListEntries->setModel(FModel);
    ui->ListEntries->verticalHeader()->hide();
    // Fixed row heights: the view never asks for the size of rows it does not draw.
    ui->ListEntries->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->ListEntries->verticalHeader()->setDefaultSectionSize(ThumbnailSize.height() + 6);
    ui->ListEntries->setIconSize(ThumbnailSize);
    ui->ListEntries->horizontalHeader()->setStretchLastSection(true);
    ui->ListEntries->setColumnWidth(THistoryModel::ColumnPicture, ThumbnailSize.width() + 12);
    ui->ListEntries->setColumnWidth(THistoryModel::ColumnTime, 140);
    ui->ListEntries->setColumnWidth(THistoryModel::ColumnDoor, 110);
    ui->ListEntries->setColumnWidth(THistoryModel::ColumnOutcome, 110);
    ui->ListPictures->setIconSize(ThumbnailSize);
    ui->Splitter->setStretchFactor(0, 3);
    ui->Splitter->setStretchFactor(1, 2);
    ui->Splitter->setSizes({620, 280});

    // The window's questions, file choice and messages go through these callables, never through
    // QMessageBox directly.
    Confirm = [this](const QString& question) {
        QMessageBox box(this);
        box.setObjectName(QStringLiteral("HistoryQuestion"));
        SetUpYesNoQuestion(box, question);
        return box.exec() == QMessageBox::Yes;
    };
    AskExportFile = [this] {
        return QFileDialog::getSaveFileName(this, windowTitle(),
                                            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                                QStringLiteral("/history.csv"),
                                            QStringLiteral("CSV (*.csv)"));
    };
    Tell = [this](const QString& text, bool error) {
        if (error)
            QMessageBox::warning(this, windowTitle(), text);
        else
            QMessageBox::information(this, windowTitle(), text);
    };

    connect(ui->CheckMissed, &QCheckBox::toggled, FModel, &THistoryModel::SetMissedOnly);
    connect(ui->ListEntries->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { ShowEntry(current.row()); });
    connect(ui->ListPictures, &QListWidget::currentRowChanged, this, &THistoryWindow::ShowPicture);
    connect(ui->BtnDelete, &QPushButton::clicked, this, &THistoryWindow::DeleteHistory);
    connect(ui->BtnExport, &QPushButton::clicked, this, &THistoryWindow::ExportShown);

    // Reloads at most once per 700 ms however many writes arrive; the desk filter is refreshed
    // even while hidden.
    FReloadTimer->setSingleShot(true);
    FReloadTimer->setInterval(700);
    connect(FReloadTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            FModel->Reload();
        FillDeskFilter();
    });
    // Without a store nothing can be written, so deleting is disabled.
    if (FStore) {
        connect(FStore, &THistoryStore::Changed, this, &THistoryWindow::ReloadLater);
        connect(FStore, &THistoryStore::WritesStoppedChanged, this, &THistoryWindow::ShowWritesStopped);
        ShowWritesStopped(FStore->WritesStopped());
    }
    if (FStore && FStore->Shared()) {
        FModel->ShareWith(FStore->Sharing().Server, FStore->Sharing().Desk);
        // Deleting would take every desk's history: the retention rule alone removes entries there.
        ui->BtnDelete->setEnabled(false);
        DeskFilter = new QComboBox(this);
        DeskFilter->setObjectName(QStringLiteral("DeskFilter"));
        DeskFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        ui->LayoutTools->insertWidget(1, DeskFilter);
        // Item 0 is "all desks" and stands for no filter.
        connect(DeskFilter, &QComboBox::activated, this,
                [this](int index) { FModel->SetDeskFilter(index <= 0 ? QString() : DeskFilter->itemText(index)); });
        MoveInButton = new QPushButton(this);
        MoveInButton->setObjectName(QStringLiteral("BtnMoveIn"));
        ui->LayoutTools->insertWidget(3, MoveInButton);
        connect(MoveInButton, &QPushButton::clicked, this, &THistoryWindow::MoveIn);
        connect(FStore, &THistoryStore::SharedStateChanged, this, &THistoryWindow::ShowSharedState);
        ShowSharedState();
    } else if (!FStore) {
        ui->BtnDelete->setEnabled(false);
    }
    TranslateWindow(this);
    // Taken after translation: the prompt shown again when no entry is chosen.
    FSelectText = ui->LabelPicture->text();
    ui->ListEntries->setAccessibleName(Lexicon(EntriesName));
    ui->ListPictures->setAccessibleName(Lexicon(PicturesName));
    ui->LabelPicture->setAccessibleName(Lexicon(PictureName));
}

THistoryWindow::~THistoryWindow() {
    delete ui;
}

// Every showing reloads, since ReloadLater does nothing while the window is hidden.
void THistoryWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (FStore && FStore->Shared())
        ShowSharedState();
    FModel->Reload();
    FillDeskFilter();
    ShowEntry(-1);
}

// Called only when shared, as only then do the desk filter and move-in button exist. The
// writes-stopped message keeps the hint label and is not overwritten.
void THistoryWindow::ShowSharedState() {
    const bool reachable = FStore->SharedState() == THistorySharedState::Connected;
    const bool away = FStore->SharedState() == THistorySharedState::Unreachable;
    FModel->UseServer(reachable);
    if (!FStore->WritesStopped()) {
        ui->LabelHint->setText(away ? Lexicon(SharedUnreachable).arg(SharedErrorText(FStore->SharedError()) + u' ')
                                    : QString());
        ui->LabelHint->setVisible(away);
    }
    MoveInButton->setText(Lexicon(history_text::MoveIn));
    DeskFilter->setVisible(reachable);
    ReloadLater();
}

void THistoryWindow::FillDeskFilter() {
    if (!DeskFilter || !FModel->UsingServer())
        return;
    // The chosen desk survives a refill; a desk no longer listed gives -1 from findText, raised to
    // 0, "all desks".
    const QString chosen = DeskFilter->currentIndex() > 0 ? DeskFilter->currentText() : QString();
    DeskFilter->clear();
    DeskFilter->addItem(Lexicon(AllDesks));
    DeskFilter->addItems(FModel->Desks());
    DeskFilter->setCurrentIndex(qMax(0, DeskFilter->findText(chosen)));
}

void THistoryWindow::MoveIn() {
    FStore->MoveIn();
    Tell(Lexicon(MovingIn), false);
}

// At most one read per interval however many writes come in (several desks write at once).
void THistoryWindow::ReloadLater() {
    // While hidden nothing is scheduled; showEvent reloads instead.
    if (isVisible() && !FReloadTimer->isActive())
        FReloadTimer->start();
}

void THistoryWindow::ShowWritesStopped(bool stopped) {
    ui->LabelHint->setText(stopped ? Lexicon(NotRecorded) : QString());
    ui->LabelHint->setVisible(stopped);
}

void THistoryWindow::ShowEntry(int row) {
    // Signals are blocked so that clearing and refilling the list do not call ShowPicture against
    // the old FPictures.
    ui->ListPictures->blockSignals(true);
    ui->ListPictures->clear();
    FPictures.clear();
    const THistoryRow* entry = FModel->RowAt(row);
    if (entry) {
        FPictures = FModel->Source().Pictures(entry->Id);
        for (const THistoryPictureInfo& picture : FPictures) {
            QPixmap thumbnail;
            thumbnail.loadFromData(FModel->Source().Thumbnail(picture.Id), "JPEG");
            auto* item =
                new QListWidgetItem(QIcon(thumbnail), THistoryModel::TimeText(picture.TakenUtc).section(u' ', -1));
            ui->ListPictures->addItem(item);
        }
    }
    ui->ListPictures->blockSignals(false);
    if (FPictures.isEmpty()) {
        ui->LabelPicture->setPixmap({});
        ui->LabelPicture->setText(entry ? Lexicon(NoPicture) : FSelectText);
        ui->LabelCaption->clear();
        return;
    }
    ui->ListPictures->setCurrentRow(0);
    ShowPicture(0);
}

void THistoryWindow::ShowPicture(int index) {
    if (index < 0 || index >= FPictures.size())
        return;
    const THistoryPictureInfo& picture = FPictures[index];
    QPixmap large;
    large.loadFromData(FModel->Source().PictureJpeg(picture.Id), "JPEG");
    const QSize area = ui->LabelPicture->contentsRect().size();
    ui->LabelPicture->setPixmap(
        large.isNull() || area.isEmpty() ? large : large.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Kinds outside 0 .. 2 are clamped; the door-opened text takes the relay as %1.
    QString caption = Lexicon(PictureFirst + qBound(0, int(picture.Kind), 2));
    if (picture.Kind == THistoryPictureKind::DoorOpened)
        caption = caption.arg(picture.Relay);
    ui->LabelCaption->setText(caption + QStringLiteral(", ") + THistoryModel::TimeText(picture.TakenUtc));
}

void THistoryWindow::DeleteHistory() {
    if (!FStore || !Confirm(Lexicon(DeleteQuestion)))
        return;
    FStore->DeleteAll();
    // The deleted missed rings no longer count, so the count starts again from 0.
    FStore->MarkSeen();
    ReloadLater();
}

void THistoryWindow::ExportShown() {
    const QString path = AskExportFile();
    if (!path.isEmpty())
        ExportTo(path);
}

// Exports the local file with the missed-only filter of the list; the callback's false return
// stops the export when cancelled.
bool THistoryWindow::ExportTo(const QString& csvPath) {
    // On a thread of its own with a progress window: thousands of pictures take a while.
    std::atomic<int> done{0}, total{0};
    std::atomic<bool> cancel{false};
    THistoryExportResult result;
    const QString database = FModel->Database().Db().databaseName();
    const bool missedOnly = FModel->MissedOnly();
    QThread* worker = QThread::create([&] {
        result = ExportHistory(database, missedOnly, csvPath, [&](int d, int t) {
            done = d;
            total = t;
            return !cancel.load();
        });
    });
    // A maximum of 0 shows a busy bar until the first report gives the total; the window appears
    // only after 500 ms.
    QProgressDialog progress(Lexicon(Exporting), Lexicon(history_text::Cancel), 0, 0, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    QTimer poll;
    // Every 100 ms the progress is copied from the worker's atomics and a cancel request passed
    // back.
    connect(&poll, &QTimer::timeout, &progress, [&] {
        progress.setMaximum(total);
        progress.setValue(done);
        if (progress.wasCanceled())
            cancel = true;
    });
    poll.start(100);
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // The worker has written the result by the time it has finished, so result is read only after
    // wait.
    worker->wait();
    delete worker;
    progress.reset();
    if (result.Ok)
        Tell(Lexicon(Exported).arg(QDir::toNativeSeparators(csvPath)), false);
    else if (!result.Error.isEmpty())
        Tell(Lexicon(ExportFailed).arg(result.Error), true);
    return result.Ok;
}
