#pragma once

#include "entrylist.h"
#include "entrylistmodel.h"
#include "journal.h"
#include "listfile.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QUndoStack>

#include <memory>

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
    struct SaveOutcome
    {
        enum { Saved, Kept, Cancelled, Failed, Damaged } what;
        QString reason;
    };

    void setUpWindow();
    void createControls();
    void setFocusOrder();
    void styleControls();
    void createMenus();
    void createUndo();
    void connectHandlers();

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
    std::optional<QStringList> recover(const Journal::Recovered &recovered);
    void tell(QMessageBox::Icon icon, const QString &text);
    void tellAtStart(QMessageBox::Icon icon, const QString &text);
    bool change(const Journal::Edit &edit, std::optional<qint16> row = std::nullopt);
    void journalFailed(const QString &problem);
    friend class TitleChange;
    QString takeInFileChanges();
    QString mergeIn(const EntryList &theirs);
    QMessageBox::StandardButton askAfterFailedSave(const SaveOutcome &outcome);
    void saveButtonClicked();
    void saveForSessionEnd();
    static void saveAtExit();
    void warnIncompleteLoad();
    QMessageBox::StandardButton confirmReplacingIncompleteFile();
    void endUnattended(const SaveOutcome &outcome);
    void reportUnsaved(const SaveOutcome &outcome);

    EntryList entries;
    EntryListModel model{entries};
    qint16 SaveIndex = 0;
    QString ReadBuffer;

    ListFile::LoadResult loaded;
    // The list as the file held it when this window last read or wrote it, and
    // which file that was: what another program changed since is merged in.
    EntryList base;
    ListFile::FileState baseState;
    // Every change since the last save, kept on disk until the file holds it.
    std::unique_ptr<Journal> journal;
    bool journalWarned = false;
    QUndoStack undoStack;
    bool unattended = false;
    bool exiting = false; // saving from exit(): the display may be gone
    bool changingList = false;
    int exitCode = 0;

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
