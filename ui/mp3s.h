#pragma once

#include "entrylistmodel.h"
#include "listsession.h"

#include <QFileSystemWatcher>
#include <QMainWindow>
#include <QMessageBox>
#include <QUndoStack>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

// The program's one window: the list of titles, its buttons and its menus.
// Every way the window closes saves the list.
class Mp3s : public QMainWindow
{
    Q_OBJECT

public:
    explicit Mp3s(QWidget *parent = nullptr);
    ~Mp3s() override;

    // Closes without asking anything, as when the system ends the program.
    void closeUnattended();
    // 0, or 1 when a save that nobody could be asked about failed.
    int exitStatus() const { return exitCode; }
    // The display is going away and the program with it, maybe from another
    // thread: saves the list first.
    static void saveBeforeDisplayLoss();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using SaveOutcome = ListSession::Saving;

    void setUpWindow();
    void createControls();
    void setFocusOrder();
    void styleControls();
    void createMenus();
    void createUndo();
    void connectHandlers();
    void fitToScreen();

    void Form_Load();
    void Form_Unload(qint16 &Cancel);
    SaveOutcome Command2_Click();
    void Command4_Click();
    void mnuExit_Click();
    void AddBut_Click();
    void Command3_Click();
    void List1_Click();
    void mnuAbout_Click();

    void selectionChanged();
    void tellRecovered(const ListSession::Opened &opened);
    void tell(QMessageBox::Icon icon, const QString &text);
    void tellAtStart(QMessageBox::Icon icon, const QString &text);
    bool change(bool add, const QString &title, std::optional<qint16> row = std::nullopt);
    void warnOfJournal();
    friend class TitleChange;
    QMessageBox::StandardButton askAfterFailedSave(const SaveOutcome &outcome);
    void saveButtonClicked();
    void saveForSessionEnd();
    static void saveAtExit();
    void warnIncompleteLoad(const QString &reason);
    ListSession::Answer confirmReplacingIncompleteFile(const QString &reason);
    void endUnattended(const SaveOutcome &outcome);
    void reportUnsaved(const SaveOutcome &outcome);
    void followFile();
    void takeInDiskChanges();
    void tellCopies(QList<ListSession::CopyTaken> copies);
    void saveCopiesTaken(const QList<ListSession::CopyTaken> &copies);

    // The list, its file and its journal; the view shows the list through the model.
    ListSession session;
    EntryListModel model{session};
    qint16 SaveIndex = 0;
    QString ReadBuffer;

    bool journalWarned = false;
    QUndoStack undoStack;
    bool unattended = false;
    bool closing = false;
    bool changingList = false;
    bool saving = false;
    bool diskChanged = false; // while saving: taken in once the save is over
    int exitCode = 0;
    // The list file and its folder: what changes there is taken in at once.
    QFileSystemWatcher disk;

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *Text1 = nullptr;
    QLineEdit *Text4 = nullptr;
    QPushButton *AddBut = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command4 = nullptr;
    QListView *List1 = nullptr;
    QAction *mnuExit = nullptr;
    QAction *mnuAbout = nullptr;
};
