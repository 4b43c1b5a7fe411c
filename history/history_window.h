#pragma once
// The history window: the entries newest first (thumbnail, time, door phone, outcome, doors opened), a filter
// for missed rings, an entry's pictures large on a click, export to CSV and "delete history". Rows are read
// a page at a time as the list is scrolled, and thumbnails only for the rows that are drawn, so a long history
// costs no more than a short one.
#include "history/history_database.h"
#include "history/history_server.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QDialog>
#include <QPixmap>

#include <functional>
#include <memory>

namespace Ui {
class THistoryWindow;
}
class THistoryStore;
class QComboBox;
class QPushButton;

// What a failed connection to the shared history means, as the window and the settings say it.
QString SharedErrorText(THistoryServerError error);

class THistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { ColumnPicture, ColumnTime, ColumnDoor, ColumnOutcome, ColumnDoors, ColumnCount };
    static constexpr int PageSize = 100;

    explicit THistoryModel(const QString& databasePath, QObject* parent = nullptr);

    // Reads the shared history on `address` as desk `desk`, while UseServer() is on; this desk's own file
    // otherwise (and while the server does not answer).
    void ShareWith(const THistoryServerAddress& address, const QString& desk);
    void UseServer(bool use);
    bool UsingServer() const { return FUsingServer; }
    // Only the rings desk `desk` took part in; empty: every desk.
    void SetDeskFilter(const QString& desk);
    QStringList Desks();
    // Where the rows come from now.
    THistorySource& Source();

    // Reads the list again from the newest entry.
    void Reload();
    void SetMissedOnly(bool missedOnly);
    bool MissedOnly() const { return FMissedOnly; }
    const THistoryRow* RowAt(int row) const;
    THistoryDatabase& Database() { return FDb; }
    // Thumbnails read from the file so far (for tests and the benchmark: visible rows only).
    int ThumbnailsRead() const { return FThumbnailsRead; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Texts as the list shows them.
    static QString OutcomeText(THistoryOutcome outcome, THistoryKind kind);
    // The outcome column of an entry: for a door opening of its own, what became of it.
    static QString EntryOutcomeText(const THistoryEntry& entry);
    // A door opening's result where it is no plain success ("Failed: the door phone is busy"); empty for one
    // whose code was sent.
    static QString DoorResultText(THistoryDoorResult result);
    static QString DoorText(const THistoryEntry& entry);
    static QString DoorsOpenedText(const THistoryEntry& entry);
    // The colour of a missed ring or a failed door opening on a list of `palette`.
    static QColor AlarmColour(const QPalette& palette);
    static QString TimeText(qint64 utc);
    // The outcome column of a row: in the shared history, the ring's outcome over all desks.
    QString RowOutcomeText(const THistoryRow& row) const;

private:
    QList<THistoryRow> ReadRows(qint64 beforeUtc, qint64 beforeId);

    QString FPath;
    THistoryDatabase FDb;
    bool FMissedOnly = false;
    bool FAtEnd = false;
    QList<THistoryRow> FRows;
    mutable QCache<qint64, QPixmap> FThumbnails;
    mutable int FThumbnailsRead = 0;
    std::unique_ptr<THistoryServerDb> FServer;
    THistoryServerAddress FAddress;
    QString FDesk;
    QString FDeskFilter;
    bool FWantServer = false;
    bool FUsingServer = false;
};

class THistoryWindow : public QDialog {
    Q_OBJECT
public:
    // `store` may be null (then nothing can be deleted and no hint shows).
    THistoryWindow(const QString& databasePath, THistoryStore* store, QWidget* parent = nullptr);
    ~THistoryWindow() override;

    THistoryModel* Model() const { return FModel; }

    // Shows the pictures of list row `row`, the first one large.
    void ShowEntry(int row);
    void ShowPicture(int index);
    // Asks, then deletes the whole history.
    void DeleteHistory();
    // Asks for a file and exports the shown entries with their pictures.
    void ExportShown();
    // Exports the shown entries to `csvPath` with a progress window; false when it failed or was cancelled.
    bool ExportTo(const QString& csvPath);
    // The storage hint: writes have stopped.
    void ShowWritesStopped(bool stopped);
    // The shared history: which source the list reads, the hint while the server is away, the desk filter.
    void ShowSharedState();
    // "Move this desk's history in".
    void MoveIn();
    void FillDeskFilter();

    QComboBox* DeskFilter = nullptr; // the shared history only
    QPushButton* MoveInButton = nullptr;

    // Questions ("no" is the default answer) and messages; tests answer them.
    std::function<bool(const QString& question)> Confirm;
    std::function<QString()> AskExportFile;
    std::function<void(const QString& text, bool error)> Tell;

    Ui::THistoryWindow* ui;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReloadLater();

    THistoryStore* FStore;
    THistoryModel* FModel;
    QList<THistoryPictureInfo> FPictures;
    QString FSelectText; // the picture area's text while no entry is chosen
    class QTimer* FReloadTimer;
};
