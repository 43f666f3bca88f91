#include "mp3s.h"

#include "messages.h"
#include "picture.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QScopedValueRollback>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

const QString Title = QStringLiteral("Songrove");
const QString AboutText = QStringLiteral("No Need For One E-Mail at quib@example.com with any questions");

// The window is laid out in twips, 15 to a pixel.
QRect fromTwips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// Puts a control at its place, under the name the code and a screen reader use.
template <typename Widget>
Widget *place(Widget *widget, QWidget *parent, const char *name, const char *spoken, QRect twips)
{
    widget->setParent(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(QString::fromLatin1(spoken));
    widget->setGeometry(twips);
    return widget;
}

void colour(QWidget *widget, QColor background, QColor text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QFont boldFont(const QString &family, qreal points)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// The list of titles, one column in view. Its grid, a row as high as its font,
// is set at its first layout with titles in it, and that layout waits for the
// list's first paint: the window maps before the titles' font is loaded and
// they are laid out, and paints the same.
class TitleList : public QListView
{
protected:
    bool event(QEvent *event) override
    {
        // A list view lays itself out when shown, to scroll to its current
        // title; with none, the layout is left to the paint, which does it first.
        if (event->type() == QEvent::Show && !currentIndex().isValid())
            return QAbstractScrollArea::event(event);
        return QListView::event(event);
    }

    void doItemsLayout() override
    {
        if (gridSize().isEmpty() && model() && model()->rowCount() > 0)
            setGridSize(QSize(contentsRect().width(), fontMetrics().height() + 2));
        QListView::doItemsLayout();
    }
};

// The client area. The picture is decoded when the window first paints, not
// before the window shows: its top-left corner only, the part in view.
class Backdrop : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (picture.isNull()) {
            const QResource jpeg(QStringLiteral(":/background.jpg"));
            picture = QPixmap::fromImage(JpegTopLeft(jpeg.uncompressedData(), size()));
        }
        QPainter(this).drawPixmap(0, 0, picture);
    }

private:
    QPixmap picture;
};

// The window whose list is saved should the program end without closing it.
std::atomic<Mp3s *> windowToSaveAtExit = nullptr;

QtMessageHandler previousMessageHandler = nullptr;

// Qt's Wayland platform ends the program as soon as it reports that the
// compositor went away, without returning to the event loop or running the
// exit handlers: the report is the last moment to save.
void watchForDisplayLoss(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtDebugMsg && type != QtInfoMsg && message.startsWith(QLatin1String("The Wayland connection")))
        Mp3s::saveBeforeDisplayLoss();
}

// What the user is told of a save that failed, or that broke off midway and so
// may have damaged the file.
QString cannotSave(const QString &reason, bool damaged = false)
{
    QString text = QStringLiteral("Cannot save\n\"%1\":\n%2.").arg(PathLines(ListSession::FilePath()), Sentence(reason));
    if (damaged)
        text += QStringLiteral("\n\nThe save broke off after it had begun to write into \"%1\", so the file may be "
                               "damaged. The list shown is the one to keep: save it again once the problem is "
                               "solved.").arg(ListSession::FilePath());
    return text;
}

// Shows a message box with its text as written: a folder's name in it may look
// like markup, which the box would otherwise render.
QMessageBox::StandardButton showPlain(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

// Pasted text may hold line breaks, which become spaces, and NULs, which go:
// an entry is one line of the list file, and a NUL no character of it.
QString oneLine(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\r', u' ').replace(u'\n', u' ')
        .remove(QChar(0));
}

} // namespace

// One Add or Delete, undone and done again by title rather than by row: rows
// move when titles are added, deleted or merged in.
class TitleChange : public QUndoCommand
{
public:
    TitleChange(Mp3s *window, bool added, QString title) : window(window), added(added), title(std::move(title)) { }

    void undo() override { (void)window->change(!added, title); }
    void redo() override
    {
        // Pushed once the change is made.
        if (!std::exchange(firstRedo, false))
            (void)window->change(added, title);
    }

private:
    Mp3s *window;
    bool added;
    QString title;
    bool firstRedo = true;
};

Mp3s::Mp3s(QWidget *parent) : QMainWindow(parent)
{
    setUpWindow();
    createControls();
    setFocusOrder();
    styleControls();
    createMenus();
    createUndo();
    connectHandlers();
    fitToScreen();
    session.SetWatcher(&model);
    Form_Load();
    // The program can end without the window closing (Qt exits when the display
    // connection breaks); the list is saved then too.
    static const bool atExit = std::atexit(&Mp3s::saveAtExit) == 0;
    if (atExit)
        windowToSaveAtExit = this;
    static const bool watching = [] {
        previousMessageHandler = qInstallMessageHandler(watchForDisplayLoss);
        return true;
    }();
    Q_UNUSED(watching);
}

Mp3s::~Mp3s()
{
    Mp3s *self = this;
    windowToSaveAtExit.compare_exchange_strong(self, nullptr);
}

void Mp3s::setUpWindow()
{
    setWindowTitle(Title + QString(58, u' ') + QStringLiteral("Coded By: Quib"));
    QIcon icon(QStringLiteral(":/icon-32.png"));
    icon.addFile(QStringLiteral(":/icon-16.png"));
    setWindowIcon(icon);
    // A fixed single border: a close box, but no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void Mp3s::createControls()
{
    // The client area: black, with the top-left corner of the picture behind the controls.
    auto *backdrop = new Backdrop;
    QPalette black = backdrop->palette();
    black.setColor(QPalette::Window, Qt::black);
    backdrop->setPalette(black);
    backdrop->setAutoFillBackground(true);
    backdrop->setFixedSize(455, 498);
    setCentralWidget(backdrop);

    Label1 = place(new QLabel(QStringLiteral("Mp3 List")), backdrop, "Label1", "Mp3 List",
                   fromTwips(1200, 120, 4215, 1335));
    Text1 = place(new QLineEdit, backdrop, "Text1", "Title", fromTwips(120, 1680, 5655, 285));
    Text1->setMaxLength(std::numeric_limits<int>::max()); // a title has no length limit
    AddBut = place(new QPushButton(QStringLiteral("Add")), backdrop, "AddBut", "Add",
                   fromTwips(5880, 1680, 855, 360));
    List1 = place(new TitleList, backdrop, "List1", "Mp3 list", fromTwips(120, 2160, 5655, 5190));
    Command2 = place(new QPushButton(QStringLiteral("Save")), backdrop, "Command2", "Save",
                     fromTwips(5880, 2160, 855, 375));
    Command3 = place(new QPushButton(QStringLiteral("Delete")), backdrop, "Command3", "Delete",
                     fromTwips(5880, 2640, 855, 375));
    Command4 = place(new QPushButton(QStringLiteral("Exit")), backdrop, "Command4", "Exit",
                     fromTwips(5880, 3120, 855, 375));
    Label2 = place(new QLabel(QStringLiteral("# of Mp3's")), backdrop, "Label2", "Number of Mp3s",
                   fromTwips(5880, 3600, 855, 255));
    Text4 = place(new QLineEdit, backdrop, "Text4", "Number of Mp3s", fromTwips(5760, 3840, 1095, 285));
    Text4->setEnabled(false);
}

void Mp3s::setFocusOrder()
{
    setTabOrder(List1, Text1);
    setTabOrder(Text1, AddBut);
    setTabOrder(AddBut, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Command4);
    List1->setFocus();
}

void Mp3s::styleControls()
{
    // Look-alikes where the original faces are missing, and where those are
    // missing too, a plain sans of about their width: left to itself,
    // fontconfig may offer a script face for a comic one.
    QFont::insertSubstitutions(QStringLiteral("Comic Sans MS"),
                               {QStringLiteral("Comic Neue"), QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitution(QStringLiteral("System"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"));

    // The layout is fixed in pixels, so the controls' own font is fixed too,
    // whatever the desktop's: a condensed sans with the metrics of a classic
    // 8 pt dialog font. Menus and message boxes keep the desktop's font.
    // Semi-condensed is that face's own width; where it is missing, the plain
    // DejaVu Sans standing in for it is narrowed to that width.
    QFont controls(QStringLiteral("DejaVu Sans Condensed"), 8);
    controls.setStretch(QFont::SemiCondensed);
    centralWidget()->setFont(controls);

    const QString comic = QStringLiteral("Comic Sans MS");
    Label1->setFont(boldFont(comic, 48));
    colour(Label1, Qt::black, QColor(0, 255, 0));
    colour(Label2, QColor(128, 128, 0), QColor(255, 255, 0));
    for (QLabel *label : {Label1, Label2})
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QPushButton *button : {AddBut, Command2, Command3, Command4})
        button->setFont(boldFont(QStringLiteral("System"), 9.75));

    List1->setFont(boldFont(comic, 9.75));
    colour(List1, Qt::black, QColor(224, 224, 224));
    List1->setModel(&model);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Entries run down a column as high as the list and go on in the next
    // column to the right, one column in view; the list scrolls sideways.
    List1->setFlow(QListView::TopToBottom);
    List1->setWrapping(true);
    List1->setUniformItemSizes(true);
    List1->setLayoutMode(QListView::Batched);
    List1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    List1->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    // A row is as wide as the list; the style keeps a margin either side of its text.
    const int textMargin = List1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List1) + 1;
    model.setShownWidth(List1->contentsRect().width() - 2 * textMargin, List1->font());
}

void Mp3s::createMenus()
{
    QMenu *mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuExit = mnuFile->addAction(QStringLiteral("&Exit"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));

    QMenu *mnuEdit = menuBar()->addMenu(QStringLiteral("&Edit"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuAbout = mnuEdit->addAction(QStringLiteral("&About"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
}

// Ctrl+Z takes back the last Add or Delete, Ctrl+Shift+Z or Ctrl+Y does it
// again; no menu shows them. In the title field, typing of its own is undone
// first, as in every text field.
void Mp3s::createUndo()
{
    auto *undo = new QAction(this);
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    connect(undo, &QAction::triggered, &undoStack, &QUndoStack::undo);
    auto *redo = new QAction(this);
    redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(redo, &QAction::triggered, &undoStack, &QUndoStack::redo);
    addActions({undo, redo});
    Text1->installEventFilter(this);
}

bool Mp3s::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != Text1 || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return QMainWindow::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    const bool undoKey = pressed == QKeySequence(Qt::CTRL | Qt::Key_Z);
    const bool ctrlY = pressed == QKeySequence(Qt::CTRL | Qt::Key_Y);
    const bool redoKey = ctrlY || pressed == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    if (event->type() == QEvent::ShortcutOverride) {
        // The field claims the undo keys even with nothing of its own to undo;
        // then they go to the list.
        if ((undoKey && !Text1->isUndoAvailable()) || (redoKey && !Text1->isRedoAvailable()))
            return true;
        // Where the desktop's keys leave Ctrl+Y to the window (X11's and
        // macOS's), the field takes it while it has typing to redo.
        if (ctrlY)
            event->accept();
    } else if (ctrlY && Text1->isRedoAvailable()) {
        Text1->redo();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// On a screen with less room than the window needs (a small one at a large
// scale), the window takes the room there is and its content scrolls, so that
// every control can be reached; wherever it fits, it is exactly as laid out.
void Mp3s::fitToScreen()
{
    const QScreen *shown = screen();
    if (!shown)
        return;
    // The frame is known once the window is; until then, a title bar's height.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins()
                                          : QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    const QSize room = shown->availableSize().shrunkBy(frame);
    const QSize wanted = sizeHint();
    if (room.width() >= wanted.width() && room.height() >= wanted.height())
        return;
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(takeCentralWidget());
    setCentralWidget(scroll);
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    // Room for the scroll bar across the side that scrolls, where there is room.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    const QSize withBars(wanted.width() + (wanted.height() > room.height() ? bar : 0),
                         wanted.height() + (wanted.width() > room.width() ? bar : 0));
    setFixedSize(withBars.boundedTo(room));
}

void Mp3s::connectHandlers()
{
    connect(AddBut, &QPushButton::clicked, this, &Mp3s::AddBut_Click);
    connect(Command2, &QPushButton::clicked, this, &Mp3s::saveButtonClicked);
    connect(Command3, &QPushButton::clicked, this, &Mp3s::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Mp3s::Command4_Click);
    connect(List1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Mp3s::selectionChanged);
    connect(mnuExit, &QAction::triggered, this, &Mp3s::mnuExit_Click);
    connect(mnuAbout, &QAction::triggered, this, &Mp3s::mnuAbout_Click);
#if QT_CONFIG(sessionmanager)
    // Direct: the session may end before a queued call would run.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &Mp3s::saveForSessionEnd, Qt::DirectConnection);
#endif
}

void Mp3s::Form_Load()
{
    const ListSession::Opened opened = session.Open(ReadBuffer);
    followFile();
    if (!opened.copies.isEmpty())
        QTimer::singleShot(0, this, [this, copies = opened.copies] { saveCopiesTaken(copies); });
    for (const QString &problem : opened.problems)
        std::fprintf(stderr, "songrove: %s\n", qPrintable(problem));
    warnOfJournal();
    if (opened.recovered())
        tellRecovered(opened);
    for (const ListSession::Opened::Lost &lost : opened.lost)
        QTimer::singleShot(0, this, [this, text = LostMessage(lost)] { tellAtStart(QMessageBox::Information, text); });
    // A rescue copy that took the file's place leaves nothing to warn of.
    if (opened.incomplete)
        QTimer::singleShot(0, this, [this, reason = opened.incompleteReason] { warnIncompleteLoad(reason); });
}

// Says what was brought back of windows on this list that ended without saving.
void Mp3s::tellRecovered(const ListSession::Opened &opened)
{
    QTimer::singleShot(0, this, [this, text = RecoveredMessage(opened)] { tellAtStart(QMessageBox::Information, text); });
}

// A message with an OK button, its text as written.
void Mp3s::tell(QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, Title, text, QMessageBox::Ok, this);
    showPlain(box);
}

// The same at start, centred on the window once the window is on the screen:
// until then the window manager may not have placed it, and the box would be
// centred on where the window is not.
void Mp3s::tellAtStart(QMessageBox::Icon icon, const QString &text)
{
    if (!isVisible())
        return;
    if (!windowHandle()->isExposed()) {
        QTimer::singleShot(20, this, [this, icon, text] { tellAtStart(icon, text); });
        return;
    }
    tell(icon, text);
}

// Adds or deletes one title; the session journals it. A title deleted goes
// from `row`, or else from the first row that holds it.
bool Mp3s::change(bool add, const QString &title, std::optional<qint16> row)
{
    bool changed = false;
    {
        const QScopedValueRollback guard(changingList, true);
        if (add) {
            changed = model.add(title);
        } else if (row = row ? row : session.List().IndexOf(title); row) {
            changed = model.remove(*row);
            if (changed)
                List1->selectionModel()->clear(); // the view selected a neighbour the user did not choose
        }
    }
    warnOfJournal();
    return changed;
}

void Mp3s::warnOfJournal()
{
    const QString problem = session.JournalProblem();
    if (problem.isEmpty() || std::exchange(journalWarned, true))
        return;
    std::fprintf(stderr, "songrove: changes are kept only in the window until they are saved: %s\n",
                 qPrintable(problem));
    if (unattended)
        return;
    // Said once, in a box: the safety net under every change is gone.
    const QString text = QStringLiteral("Songrove cannot keep a copy of your changes on disk until they are saved:\n%1."
                                        "\n\nIf the program ends without saving (a crash, a power cut), changes "
                                        "made since the last save are lost. Save often, or free the folder and "
                                        "start Songrove again.").arg(problem);
    QTimer::singleShot(0, this, [this, text] { tellAtStart(QMessageBox::Warning, text); });
}

void Mp3s::closeEvent(QCloseEvent *event)
{
    qint16 cancel = 0;
    Form_Unload(cancel);
    event->setAccepted(cancel == 0);
    if (cancel == 0) {
        Mp3s *self = this;
        windowToSaveAtExit.compare_exchange_strong(self, nullptr); // saved, or left unsaved by the user's choice
    }
}

void Mp3s::Form_Unload(qint16 &Cancel)
{
    const QScopedValueRollback guard(closing, true);
    for (;;) {
        const SaveOutcome outcome = Command2_Click();
        if (unattended) {
            endUnattended(outcome);
            return;
        }
        if (outcome.what == SaveOutcome::Cancelled)
            Cancel = 1;
        // Saved, or left unsaved by the user's own answer to the question.
        if (outcome.what == SaveOutcome::Saved || outcome.what == SaveOutcome::Kept)
            session.Close();
        if (outcome.what != SaveOutcome::Failed && outcome.what != SaveOutcome::Damaged)
            return;
        const auto choice = askAfterFailedSave(outcome);
        // When the system ends the program meanwhile, nobody will answer: try once more unasked.
        if (unattended || choice == QMessageBox::Retry)
            continue;
        if (choice == QMessageBox::Cancel) {
            Cancel = 1;
        } else {
            // Thrown away by the user's choice; a file left damaged keeps its rescue copy.
            session.Close(outcome.what == SaveOutcome::Damaged);
        }
        return;
    }
}

QMessageBox::StandardButton Mp3s::askAfterFailedSave(const SaveOutcome &outcome)
{
    const bool damaged = outcome.what == SaveOutcome::Damaged;
    QString text = cannotSave(outcome.reason, damaged);
    if (!damaged)
        text += QStringLiteral("\n\nIf the window closes now, the changes made since the last save are lost.");
    QMessageBox box(QMessageBox::Warning, Title, text, QMessageBox::Retry | QMessageBox::Discard | QMessageBox::Cancel,
                    this);
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Close Without Saving"));
    box.setDefaultButton(QMessageBox::Retry);
    return showPlain(box);
}

Mp3s::SaveOutcome Mp3s::Command2_Click()
{
    QList<ListSession::CopyTaken> copies;
    SaveOutcome outcome;
    {
        const QScopedValueRollback guard(saving, true);
        outcome = session.Save(
            SaveIndex, [this](const QString &reason) { return confirmReplacingIncompleteFile(reason); }, &copies);
    }
    warnOfJournal();
    if (!closing)
        tellCopies(copies);
    if (std::exchange(diskChanged, false) && !closing)
        takeInDiskChanges();
    return outcome;
}

void Mp3s::saveButtonClicked()
{
    const SaveOutcome outcome = Command2_Click();
    if (outcome.what == SaveOutcome::Failed || outcome.what == SaveOutcome::Damaged)
        tell(QMessageBox::Warning, cannotSave(outcome.reason, outcome.what == SaveOutcome::Damaged));
}

// The window follows the list file: the folder is watched for a file put in
// its place or a conflict copy beside it, and the file for writes into it.
void Mp3s::followFile()
{
    connect(&disk, &QFileSystemWatcher::directoryChanged, this, &Mp3s::takeInDiskChanges);
    connect(&disk, &QFileSystemWatcher::fileChanged, this, &Mp3s::takeInDiskChanges);
    (void)disk.addPath(QDir::currentPath());
    (void)disk.addPath(ListSession::FilePath());
}

// Takes in what changed on disk, merged with the changes not saved yet, and
// keeps the selection on the title it was on.
void Mp3s::takeInDiskChanges()
{
    // A file renamed into place is another file: it is watched anew.
    if (const QString file = ListSession::FilePath(); !disk.files().contains(file))
        (void)disk.addPath(file);
    if (saving || changingList || closing) {
        diskChanged = true;
        return;
    }
    const QModelIndexList selected = List1->selectionModel()->selectedIndexes();
    const std::optional<QString> title
        = selected.isEmpty() ? std::nullopt : session.List().EntryAt(qint16(selected.first().row()));
    QString reason;
    const QList<ListSession::CopyTaken> copies = session.TakeInChanges(reason);
    if (!reason.isEmpty())
        std::fprintf(stderr, "songrove: %s\n", qPrintable(reason));
    if (title && List1->selectionModel()->selectedIndexes().isEmpty())
        if (const auto row = session.List().IndexOf(*title))
            List1->setCurrentIndex(model.index(*row));
    warnOfJournal();
    saveCopiesTaken(copies);
}

// What conflict copies added goes into the file at once, and the copies out of
// the folder; those that added nothing go at the next save.
void Mp3s::saveCopiesTaken(const QList<ListSession::CopyTaken> &copies)
{
    if (std::none_of(copies.cbegin(), copies.cend(), [](const ListSession::CopyTaken &copy) { return copy.added > 0; }))
        return;
    saveButtonClicked();
    tellCopies(copies);
}

// Says which copies added titles; one that added none is no news.
void Mp3s::tellCopies(QList<ListSession::CopyTaken> copies)
{
    copies.removeIf([](const ListSession::CopyTaken &copy) { return copy.added == 0; });
    if (!copies.isEmpty() && !unattended)
        tell(QMessageBox::Information, CopiesMessage(copies));
}

void Mp3s::Command4_Click()
{
    close();
}

void Mp3s::mnuExit_Click()
{
    close();
}

void Mp3s::AddBut_Click()
{
    const QString title = oneLine(Text1->text());
    if (!change(true, title)) {
        tell(QMessageBox::Warning,
             session.List().EntryCount() >= EntryList::MaxEntries
                 ? QStringLiteral("The list is full: it holds 32,767 titles.\nDelete one before adding another.")
                 : QStringLiteral("This text cannot be a title: the list cannot take it."));
        return;
    }
    undoStack.push(new TitleChange(this, true, title));
    // Not clear(): Ctrl+Z in the field would bring the typing back instead of
    // taking back the Add.
    Text1->setText(QString());
}

void Mp3s::Command3_Click()
{
    const EntryList &list = session.List();
    const std::optional<QString> title = list.EntryAt(list.CurrentIndex());
    if (title && change(false, *title, list.CurrentIndex()))
        undoStack.push(new TitleChange(this, false, *title));
}

void Mp3s::selectionChanged()
{
    // Adding and deleting move the view's selection; the list keeps track itself.
    if (changingList)
        return;
    const QModelIndexList selected = List1->selectionModel()->selectedIndexes();
    (void)session.SetCurrentIndex(selected.isEmpty() ? qint16(-1) : qint16(selected.first().row()));
    if (!selected.isEmpty())
        List1_Click();
}

void Mp3s::List1_Click()
{
    Text4->setText(QString::number(session.List().EntryCount()));
}

void Mp3s::mnuAbout_Click()
{
    tell(QMessageBox::NoIcon, AboutText);
}

void Mp3s::warnIncompleteLoad(const QString &reason)
{
    tellAtStart(QMessageBox::Warning,
                QStringLiteral("\"%1\"\nwas not loaded completely:\n%2.\n\nThe list shows what could be read. "
                               "Saving will ask before it replaces the file.")
                    .arg(PathLines(ListSession::FilePath()), Sentence(reason)));
}

ListSession::Answer Mp3s::confirmReplacingIncompleteFile(const QString &reason)
{
    if (unattended)
        return ListSession::Answer::No;
    // Closing, No throws away what this window changed; Cancel keeps it open.
    const ListSession::Changes unsaved = session.Unsaved();
    const QString discarded = closing && unsaved.added + unsaved.deleted > 0
        ? QStringLiteral("\n\nNo closes the window without saving: %1 here %2 lost.")
              .arg(ChangesText(unsaved.added, unsaved.deleted),
                   unsaved.added + unsaved.deleted == 1 ? QStringLiteral("is") : QStringLiteral("are"))
        : QString();
    QMessageBox box(QMessageBox::Question, Title,
                    QStringLiteral("\"%1\"\nwas not loaded completely (%2), so the list shown may lack titles the "
                                   "file holds.\n\nReplace it with the list shown?%3")
                        .arg(PathLines(ListSession::FilePath()), reason, discarded),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::No);
    const auto answer = showPlain(box);
    // The system may end the program while the question is open: nobody answered it.
    if (unattended || answer == QMessageBox::No)
        return ListSession::Answer::No;
    return answer == QMessageBox::Yes ? ListSession::Answer::Yes : ListSession::Answer::Cancel;
}

void Mp3s::closeUnattended()
{
    unattended = true;
    // A question left open would wait for an answer that never comes.
    if (QWidget *modal = QApplication::activeModalWidget())
        modal->hide();
    close();
}

void Mp3s::saveForSessionEnd()
{
    unattended = true;
    const SaveOutcome outcome = Command2_Click();
    if (outcome.what != SaveOutcome::Saved)
        reportUnsaved(outcome);
    unattended = false;
}

// Runs inside exit(): saves without a word to the display, which may be gone.
// With the application still there, Qt is ending the program from within (it
// lost the display), with a status of its own: the program ends with the one
// that says whether the list was saved.
void Mp3s::saveAtExit()
{
    Mp3s *window = windowToSaveAtExit.exchange(nullptr);
    if (!window)
        return;
    window->unattended = true;
    window->session.SetWatcher(nullptr); // the view is not shown again
    window->endUnattended(window->Command2_Click());
    if (qApp) {
        std::fflush(nullptr);
        std::_Exit(window->exitCode);
    }
}

// The last save, with nobody to answer: the journal goes with the list saved,
// and otherwise keeps the changes for the next start.
void Mp3s::endUnattended(const SaveOutcome &outcome)
{
    if (outcome.what == SaveOutcome::Saved)
        session.Close();
    else
        reportUnsaved(outcome);
}

void Mp3s::saveBeforeDisplayLoss()
{
    if (!qApp || QThread::currentThread() == qApp->thread()) {
        saveAtExit();
        return;
    }
    // The list belongs to the main thread: it saves, and this thread, which
    // ends the program as soon as it returns, waits for that.
    static QSemaphore saved;
    QMetaObject::invokeMethod(qApp, [] { saveAtExit(); saved.release(); }, Qt::QueuedConnection);
    if (!saved.tryAcquire(1, 10000))
        saveAtExit(); // the main thread is stuck: better saved from here than not at all
}

void Mp3s::reportUnsaved(const SaveOutcome &outcome)
{
    if (outcome.what == SaveOutcome::Damaged)
        std::fprintf(stderr, "songrove: \"%s\" may be damaged: the save broke off: %s. The list shown was the one "
                     "to keep.\n", qPrintable(ListSession::FilePath()), qPrintable(outcome.reason));
    else
        std::fprintf(stderr, "songrove: \"%s\" was left as it was: %s\n", qPrintable(ListSession::FilePath()),
                     qPrintable(outcome.reason));
    exitCode = 1;
}
