#pragma once

#include "entrylist.h"
#include "entrylistmodel.h"
#include "listfile.h"

#include <QMainWindow>
#include <QMessageBox>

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

    // Closes without asking anything, as when the system ends the program.
    void closeUnattended();
    // 0, or 1 when a save that nobody could be asked about failed.
    int exitStatus() const { return exitCode; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct SaveOutcome
    {
        enum { Saved, Kept, Failed } what;
        QString reason;
    };

    void setUpWindow();
    void createControls();
    void setFocusOrder();
    void styleControls();
    void createMenus();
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
    QMessageBox::StandardButton askAfterFailedSave(const QString &reason);
    void saveButtonClicked();
    void saveForSessionEnd();
    void warnIncompleteLoad();
    bool confirmReplacingIncompleteFile();
    void reportUnsaved(const QString &reason);

    EntryList entries;
    EntryListModel model{entries};
    qint16 SaveIndex = 0;
    QString ReadBuffer;

    ListFile::LoadResult loaded;
    bool unattended = false;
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
