#pragma once
// Numbers of the history's run-time messages in the lexicon (i18n/lexicon.cpp): a block from First on.
namespace history_text {
constexpr int UnknownCaller = 0;
constexpr int First = 35;
constexpr int Menu = First;             // "&History", with its menu mnemonic
constexpr int MissedRings = First + 1;  // "Missed rings: %1"
constexpr int NotRecorded = First + 2;  // the disk is full or the file cannot be written
constexpr int ColumnFirst = First + 3;  // the column titles, in column order (5)
constexpr int OutcomeFirst = First + 8; // the outcomes, in THistoryOutcome order (7)
constexpr int NoPicture = First + 15;
constexpr int DeleteQuestion = First + 16;
constexpr int Exported = First + 17;
constexpr int ExportFailed = First + 18;
constexpr int Exporting = First + 19;
constexpr int PictureFirst = First + 20; // the picture kinds, in THistoryPictureKind order (3)
constexpr int Cancel = First + 23;
// What became of a door opening that did not open its door: "Failed: %1", with the reason.
constexpr int DoorFailedText = 80;
// Why a relay's web address did not open its door, in THistoryDoorResult order from LoginRefused (6).
constexpr int RelayFailureFirst = 131;
// The notice of an unanswered ring: "Missed ring: %1, %2", the door phone and the time.
constexpr int MissedRingNotice = 91;
constexpr int NotFinished = OutcomeFirst;
// What a screen reader calls the list of entries, the list of an entry's pictures and the large picture.
constexpr int EntriesName = 87;
constexpr int PicturesName = 88;
constexpr int PictureName = 89; // "Not finished": also a door opening whose result is not known

// The shared history (a block of its own).
constexpr int SharedFirst = 92;
constexpr int TestingConnection = SharedFirst + 9;
constexpr int ConnectionWorks = SharedFirst + 10;
constexpr int ServerErrorFirst = SharedFirst + 11;  // THistoryServerError 1 .. 9, in its order
constexpr int SharedUnreachable = SharedFirst + 20; // "... cannot be reached: %1 ..."
constexpr int AllDesks = SharedFirst + 21;
constexpr int AnsweredAt = SharedFirst + 22;
constexpr int DeclinedAt = SharedFirst + 23;
constexpr int MissedEverywhere = SharedFirst + 24;
constexpr int MoveIn = SharedFirst + 25;
constexpr int DeskFilter = SharedFirst + 26;
constexpr int MovingIn = SharedFirst + 27;
constexpr int AnsweredHereShared = SharedFirst + 29;
constexpr int SharedAway = SharedFirst + 30; // the short form, for the status line and the tray

} // namespace history_text
