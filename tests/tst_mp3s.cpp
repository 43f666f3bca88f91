/*
 * Drives the real Mp3s window through QTest the way a person would: by typing, clicking, pressing
 * keys, and answering message boxes through answerNextBox. Each test gets a fresh WorkingFolder
 * from init, then checks the window, the list file and the change journal against what the actions
 * should leave behind. The helpers at the top build list files and break or mend saving.
 * TestMp3s's small member functions reach controls by object name, so every test talks to the same
 * widgets a user sees. cleanup destroys the window before the folder, and a test that needs the
 * window must call openWindow first.
 */
#include "boxanswer.h"
#include "listfilehelpers.h"
#include "messages.h"
#include "mp3s.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>

#include <memory>

#include <sys/stat.h>

namespace {

// Builds a list file of numbered CRLF lines; for example, a count of 2 gives "Title 0\r\nTitle
// 1\r\n", and a count of zero gives an empty array.
QByteArray numberedLines(int count)
{
    QByteArray bytes;
    // Each line ends in CRLF, the line ending the tests expect the window to write back.
    for (int i = 0; i < count; ++i)
        bytes += "Title " + QByteArray::number(i) + "\r\n";
    // Titles differ only by number, so their sort order is textual: "Title 10" comes before "Title
    // 2".
    return bytes;
}

// Points "mp3.txt" into a folder that does not exist: no save can succeed.
void breakSaving()
{
    // The link is a dangling symbolic link, so the file exists by name while every write through
    // it fails; mendSaving must remove it before the next save can succeed.
    QVERIFY(QFile::link("/nonexistent-songrove-folder/mp3.txt", ListFile::FileName));
}

// Undoes breakSaving by deleting the dangling link, so the following save creates a real file in
// its place.
void mendSaving()
{
    // Removing the link fails the test if breakSaving was not called first, because then no file
    // of that name may exist.
    QVERIFY(QFile::remove(ListFile::FileName));
}

// The list file's full path, as a person reads it in the working folder.
QString fullPath()
{
    // Built from the current directory, so it names the file the window writes only while the test
    // still runs in the folder it was started in.
    return QDir::currentPath() + "/mp3.txt";
}

// Reads the display text of every row in column 0, in model order; after sorting, this is the
// order the list shows.
QStringList shownEntries(QListView *list)
{
    QStringList shown;
    // The row count is read again on each pass, so an empty model yields an empty list.
    for (int row = 0; row < list->model()->rowCount(); ++row)
        shown.append(list->model()->index(row, 0).data().toString());
    return shown;
}

} // namespace

// Each test builds its own window and working folder, and cleanup throws both away, so no state
// carries from one test to the next.
class TestMp3s : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkingFolder> folder;
    // Held as a unique_ptr so that a test can destroy the window without closing it, as a killed
    // process would, and then open a new one.
    std::unique_ptr<Mp3s> window;

    // Looks up a control by object name and records a failure if it is absent; the caller still
    // receives the null pointer.
    template <typename T = QWidget>
    T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        // QVERIFY2 returns from the function it sits in, which a function returning a value cannot
        // do, so it runs inside an immediately called lambda.
        [&] { QVERIFY2(found, name); }();
        return found;
    }

    // Every test that touches the window calls this first, because child and the other helpers
    // below dereference the window.
    void openWindow()
    {
        window = std::make_unique<Mp3s>();
        window->show();
        // Waiting for exposure makes geometry, grabs and hover positions reflect a window that is
        // really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Sends real key clicks, so the title field's own editing and undo history record the text.
    void type(const QString &text)
    {
        QTest::keyClicks(child<QLineEdit>("Text1"), text);
    }

    void click(const char *button)
    {
        QTest::mouseClick(child(button), Qt::LeftButton);
    }

    // An add is typing followed by a click on AddBut, the same path a user takes, so any cleaning
    // or sorting done on Add applies.
    void add(const QString &text)
    {
        type(text);
        click("AddBut");
    }

    // Clicks the middle of the row's rectangle in viewport coordinates, so selection signals fire
    // as they do for a user; this is how the tests make the count field fill.
    void select(int row)
    {
        auto *list = child<QListView>("List1");
        const QRect place = list->visualRect(list->model()->index(row, 0));
        // The list must be laid out before this runs, or the rectangle is empty and the click
        // lands outside every row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    }

private slots:
    void init()
    {
        // The tests treat this folder as the current directory: paths built from QDir::currentPath
        // and from folder->dir must agree.
        folder = std::make_unique<WorkingFolder>();
        QVERIFY(folder->isValid());
    }
    void cleanup()
    {
        // The window goes first, so it is destroyed while the folder it saves into and journals in
        // still exists.
        window.reset();
        folder.reset();
    }

    // One row per control, giving its pixel rectangle, text, colours and font; an empty family
    // means the control keeps the window's control font, and 0.0 points is then unused.
    void shouldPlaceEveryControlAsDesigned_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QRect>("pixels");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("background"); // invalid: the toolkit's own
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QString>("family"); // empty: the window's control font
        QTest::addColumn<qreal>("points");
        const QColor plain;
        const QString comic = "Comic Sans MS";
        // Controls with a custom font are the only ones expected to be bold, as the check at the
        // end of the test demands.
        QTest::newRow("Label1") << QByteArray("Label1") << QRect(80, 8, 281, 89) << "Mp3 List" << QColor(Qt::black)
                                << QColor(0, 255, 0) << comic << 48.0;
        QTest::newRow("Text1") << QByteArray("Text1") << QRect(8, 112, 377, 19) << "" << plain << plain << "" << 0.0;
        QTest::newRow("AddBut") << QByteArray("AddBut") << QRect(392, 112, 57, 24) << "Add" << plain << plain
                                << "System" << 9.75;
        QTest::newRow("List1") << QByteArray("List1") << QRect(8, 144, 377, 346) << "" << QColor(Qt::black)
                               << QColor(224, 224, 224) << comic << 9.75;
        QTest::newRow("Command2") << QByteArray("Command2") << QRect(392, 144, 57, 25) << "Save" << plain << plain
                                  << "System" << 9.75;
        QTest::newRow("Command3") << QByteArray("Command3") << QRect(392, 176, 57, 25) << "Delete" << plain
                                  << plain << "System" << 9.75;
        QTest::newRow("Command4") << QByteArray("Command4") << QRect(392, 208, 57, 25) << "Exit" << plain << plain
                                  << "System" << 9.75;
        QTest::newRow("Label2") << QByteArray("Label2") << QRect(392, 240, 57, 17) << "# of Mp3's"
                                << QColor(128, 128, 0) << QColor(255, 255, 0) << "" << 0.0;
        QTest::newRow("Text4") << QByteArray("Text4") << QRect(384, 256, 73, 19) << "" << plain << plain << ""
                               << 0.0;
    }
    // Checks one control against its row: its geometry in the central widget, its text (for the
    // list, its joined entries), its palette where one is set, and its font.
    void shouldPlaceEveryControlAsDesigned()
    {
        QFETCH(QByteArray, name);
        QFETCH(QRect, pixels);
        QFETCH(QString, text);
        QFETCH(QColor, background);
        QFETCH(QColor, foreground);
        QFETCH(QString, family);
        QFETCH(qreal, points);
        openWindow();
        QWidget *control = child(name.constData());
        QCOMPARE(control->geometry(), pixels);
        QCOMPARE(control->parentWidget(), window->centralWidget());

        // Labels, edits and buttons expose a "text" property, while a list has none, so its
        // entries joined by newlines take its place; an empty list compares as "".
        QString shown = control->property("text").toString();
        if (auto *list = qobject_cast<QListView *>(control))
            shown = shownEntries(list).join(u'\n');
        QCOMPARE(shown, text);

        const bool isList = qobject_cast<QListView *>(control);
        // A list paints its items on Base and writes them in Text; every other control uses Window
        // and WindowText, so the colour roles compared depend on the control type.
        const QPalette::ColorRole back = isList ? QPalette::Base : QPalette::Window;
        const QPalette::ColorRole fore = isList ? QPalette::Text : QPalette::WindowText;
        // An explicit colour also requires autoFillBackground, or the colour would never be
        // painted over the picture behind.
        if (background.isValid()) {
            QCOMPARE(control->palette().color(back), background);
            QCOMPARE(control->palette().color(fore), foreground);
            QVERIFY(control->autoFillBackground());
        } else {
            // Without a colour of its own, a control must neither set a palette nor fill its
            // background, so the window picture shows through it.
            QVERIFY(!control->testAttribute(Qt::WA_SetPalette));
            QVERIFY(!control->autoFillBackground());
        }
        // Rows with no family expect the window's control face at exactly 8 points, the same for
        // every such control.
        if (family.isEmpty()) {
            QCOMPARE(control->font().family(), "DejaVu Sans Condensed");
            QCOMPARE(control->font().pointSizeF(), 8.0);
        } else {
            QCOMPARE(control->font().family(), family);
            QCOMPARE(control->font().pointSizeF(), points);
            // Every control with its own face is expected to be bold.
            QVERIFY(control->font().bold());
        }
    }

    // Every text fits its control whatever font the desktop uses.
    void shouldFitEveryTextInItsControl_data()
    {
        // The desktop font sizes tried; each becomes one data row, named after its size.
        QTest::addColumn<qreal>("desktopPoints");
        for (const qreal points : {9.0, 11.0, 14.0})
            QTest::newRow(qPrintable(QStringLiteral("desktop font %1 pt").arg(points))) << points;
    }
    // Opens the window under a given application font, then measures each control's text against
    // the room its style leaves for it, so no caption or value is clipped.
    void shouldFitEveryTextInItsControl()
    {
        QFETCH(qreal, desktopPoints);
        const QFont desktop = QApplication::font();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(desktopPoints);
        // Set before the window is built, so controls that inherit the application font pick it up
        // as they are created.
        QApplication::setFont(font);
        // A single title gives select(0) a row to click, so the count field gets a value to
        // measure.
        writeFile("Title\r\n");
        openWindow();
        // Filled so the title field has text to measure; the check below rejects empty text.
        child<QLineEdit>("Text1")->setText("Typed title");
        select(0); // the count shows
        // Put back at once, so the later tests and data rows start from the desktop font they
        // found.
        QApplication::setFont(desktop);
        // The faces asked for, or the plain ones named to stand in for them, never another.
        const QStringList named{"DejaVu Sans Condensed", "Comic Neue", "DejaVu Sans"};
        // QFontInfo reports the face actually matched, which differs from the one asked for when
        // that face is not installed.
        for (const char *name : {"Label1", "List1", "AddBut", "Text1"}) {
            const QString used = QFontInfo(child(name)->font()).family();
            QVERIFY2(named.contains(used), qPrintable(QStringLiteral("%1 is set in %2").arg(name, used)));
        }
        // Every control that shows text, with the list left out because its titles are checked
        // elsewhere.
        for (const char *name : {"Label1", "Label2", "AddBut", "Command2", "Command3", "Command4", "Text1", "Text4"}) {
            QWidget *control = child(name);
            const QString text = control->property("text").toString();
            QVERIFY2(!text.isEmpty(), name);
            const QFontMetrics metrics(control->font());
            // The contents rectangle is the default room; edits and buttons narrow it further by
            // what their style reserves.
            QRect room = control->contentsRect();
            if (auto *edit = qobject_cast<QLineEdit *>(control)) {
                QStyleOptionFrame option;
                option.initFrom(edit);
                // The frame width is worked out here the same way the line edit works it out for
                // itself, so the text area computed next matches where the edit really draws.
                option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
                room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            } else if (auto *button = qobject_cast<QPushButton *>(control)) {
                QStyleOptionButton option;
                option.initFrom(button);
                room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            }
            // Both the advance width and the line height must fit; a failure message gives the two
            // widths in pixels.
            QVERIFY2(metrics.horizontalAdvance(text) <= room.width(),
                     qPrintable(QStringLiteral("%1: \"%2\" is %3 px wide in %4").arg(name, text)
                                    .arg(metrics.horizontalAdvance(text)).arg(room.width())));
            QVERIFY2(metrics.height() <= room.height(),
                     qPrintable(QStringLiteral("%1: %2 px high in %3").arg(name).arg(metrics.height()).arg(room.height())));
        }
    }

    // Checks the window frame: its title, a fixed client size directly under the menu bar, no
    // minimise or maximise buttons, a close button, two icon sizes, and the background picture
    // drawn unscaled from its top-left corner.
    void shouldShowAFixedBlackWindowWithThePicture()
    {
        openWindow();
        // The title is two parts joined by exactly 58 spaces, so any change to the padding fails
        // here.
        QCOMPARE(window->windowTitle(), "Songrove" + QString(58, u' ') + "Coded By: Quib");
        QWidget *client = window->centralWidget();
        QCOMPARE(client->size(), QSize(455, 498));
        // The central widget's origin sits exactly one menu-bar height down, with nothing in
        // between.
        QCOMPARE(client->mapTo(window.get(), QPoint(0, 0)), QPoint(0, window->menuBar()->height()));
        // Equal minimum and maximum sizes are how a fixed size shows up here.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        // The icon must offer exactly these two sizes, in this order.
        QCOMPARE(window->windowIcon().availableSizes(), (QList<QSize>{{32, 32}, {16, 16}}));

        // The picture's top-left corner, where no control covers it: unscaled,
        // or under a scale factor (QT_SCALE_FACTOR) grown with the whole window.
        const QImage shown = client->grab().toImage();
        // Under a scale factor the grab holds more pixels than logical points; for example, a
        // ratio of 2 makes a 910 by 996 image.
        const qreal scale = shown.devicePixelRatio();
        QCOMPARE(shown.size(), (QSizeF(455, 498) * scale).toSize());
        // Maps a logical point to its device pixel, so (2, 2) under a ratio of 2 reads the pixel
        // at (4, 4).
        const auto seen = [&](int x, int y) { return shown.pixelColor(QPointF(x * scale, y * scale).toPoint()); };
        const QImage picture(":/background.jpg");
        // The picture is larger than the client area, so only its top-left 455 by 498 is ever
        // shown.
        QCOMPARE(picture.size(), QSize(1152, 864));
        // Scaling resamples the picture, so a scaled grab may differ by up to 24 in each channel;
        // an unscaled one must match exactly.
        const int tolerance = scale == 1 ? 0 : 24;
        // These points lie where no control covers the picture.
        for (const QPoint at : {QPoint(2, 2), QPoint(450, 100), QPoint(400, 300), QPoint(3, 495), QPoint(452, 495)}) {
            const QColor got = seen(at.x(), at.y());
            const QColor expected = picture.pixelColor(at);
            QVERIFY2(std::abs(got.red() - expected.red()) <= tolerance
                         && std::abs(got.green() - expected.green()) <= tolerance
                         && std::abs(got.blue() - expected.blue()) <= tolerance,
                     qPrintable(got.name() + " where the picture has " + expected.name()));
        }
        // This point lies inside Label1's rectangle, whose own black fill hides the picture.
        QCOMPARE(seen(82, 95), QColor(Qt::black));            // Label1's background
        // The window decodes only the corner it shows, to the pixel the same as the whole picture's.
        QImage corner(client->size(), QImage::Format_RGB32);
        // Passing only DrawWindowBackground leaves out DrawChildren, so the picture is rendered
        // with no controls over it.
        client->render(&corner, {}, {}, QWidget::DrawWindowBackground); // without the controls
        // The comparison covers every pixel of the shown corner, converted to the same format on
        // both sides.
        QCOMPARE(corner, picture.copy(0, 0, 455, 498).convertToFormat(QImage::Format_RGB32));
        // Inside Label2's rectangle, filled with its own background colour.
        QCOMPARE(seen(447, 255), QColor(128, 128, 0));        // Label2's background
        // Inside List1's rectangle, below the last entry, where the list's black Base colour
        // shows.
        QCOMPARE(seen(20, 480), QColor(Qt::black));           // List1's background
    }

    // Where the screen has room for the window, it is as laid out; where it
    // has not (a small screen at a large scale), the window fits the room and
    // its content scrolls, down to the count under the buttons and the list's bottom.
    void shouldFitTheScreenItIsShownOn()
    {
        // Runs on whatever screen the platform offers; the branch below chooses what to check.
        openWindow();
        const QRect room = window->screen()->availableGeometry();
        // The designed outer size is the client area plus the menu bar's height.
        const QSize designed(455, 498 + window->menuBar()->height());
        const QMargins frame = window->windowHandle()->frameMargins();
        auto *scroll = window->findChild<QScrollArea *>("scroll");
        // Frame margins are counted too, because the window manager's frame must also fit inside
        // the available area.
        if (designed.grownBy(frame).height() <= room.height() && designed.grownBy(frame).width() <= room.width()) {
            QVERIFY(!scroll);
            QCOMPARE(window->size(), designed);
            return;
        }
        // The window only scrolls on a screen too small for it; the scroll area is looked up by
        // its object name.
        QVERIFY(scroll);
        // The whole frame, decorations included, must lie within the available area.
        QVERIFY2(room.contains(window->frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2 in %3x%4").arg(window->frameGeometry().width())
                                .arg(window->frameGeometry().height()).arg(room.width()).arg(room.height())));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        for (const char *name : {"Text4", "List1"}) {
            QWidget *control = child(name);
            // Margins of 0 scroll just far enough to bring the control into view, with no extra
            // space around it.
            scroll->ensureWidgetVisible(control, 0, 0);
            // Its whole height in view, and where it begins (the count field runs
            // past the window's right edge by design).
            const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            // Only the top-left corner and the vertical extent are required, because the count
            // field may stick out past the right edge.
            const QRect view = scroll->viewport()->rect();
            QVERIFY2(view.top() <= shown.top() && shown.bottom() <= view.bottom() && view.contains(shown.topLeft()),
                     name);
        }
        // Integer division gives 73 by 19, the same size as Text4's row in the layout table, so
        // the controls are not shrunk to fit.
        QCOMPARE(child("Text4")->size(), QSize(1095 / 15, 285 / 15)); // the controls as laid out
    }

    // The menu bar has exactly two menus with one item each; the items are matched by object name
    // and by their mnemonic text.
    void shouldOfferFileExitAndEditAboutMenus()
    {
        openWindow();
        const QList<QAction *> menus = window->menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), "&File");
        QCOMPARE(menus[1]->text(), "&Edit");
        QCOMPARE(menus[0]->menu()->actions().size(), 1);
        // The same QAction object, not just an item with the same text, so triggering mnuExit
        // elsewhere is the same as choosing it from the menu.
        QCOMPARE(menus[0]->menu()->actions()[0], window->findChild<QAction *>("mnuExit"));
        QCOMPARE(menus[0]->menu()->actions()[0]->text(), "&Exit");
        QCOMPARE(menus[1]->menu()->actions().size(), 1);
        QCOMPARE(menus[1]->menu()->actions()[0], window->findChild<QAction *>("mnuAbout"));
        QCOMPARE(menus[1]->menu()->actions()[0]->text(), "&About");
        // The About item has no key shortcut.
        QVERIFY(menus[1]->menu()->actions()[0]->shortcut().isEmpty());
    }

    // Focus starts on the list, and six Tabs must visit the title field, the four buttons and the
    // list again, which also shows that the labels and the count field are skipped.
    void shouldTabInTheDesignedOrder()
    {
        openWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // An active window is needed before focus means anything, hence the wait just above.
        QCOMPARE(QApplication::focusWidget(), child("List1"));
        QStringList visited;
        // Each Tab goes to whatever has focus at that moment, so the walk follows the window's
        // real tab chain.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, (QStringList{"Text1", "AddBut", "Command2", "Command3", "Command4", "List1"}));
    }

    // The count field is disabled, so typed keys never reach it, and no label or count field can
    // take focus.
    void shouldNeverLetTheCountFieldBeEdited()
    {
        openWindow();
        auto *count = child<QLineEdit>("Text4");
        QVERIFY(!count->isEnabled());
        QTest::keyClicks(count, "12");
        QCOMPARE(count->text(), QString());
        // A zero focus policy is Qt::NoFocus; a control passes either by refusing focus or by
        // being disabled.
        for (const char *name : {"Label1", "Label2", "Text4"})
            QVERIFY(!child(name)->focusPolicy() || !child(name)->isEnabled());
    }

    // The names a screen reader speaks; the count field shares its label's name, so the number is
    // announced with its meaning.
    void shouldNameEveryControlForScreenReaders_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("Label1") << QByteArray("Label1") << "Mp3 List";
        QTest::newRow("Text1") << QByteArray("Text1") << "Title";
        QTest::newRow("AddBut") << QByteArray("AddBut") << "Add";
        QTest::newRow("List1") << QByteArray("List1") << "Mp3 list";
        QTest::newRow("Command2") << QByteArray("Command2") << "Save";
        QTest::newRow("Command3") << QByteArray("Command3") << "Delete";
        QTest::newRow("Command4") << QByteArray("Command4") << "Exit";
        QTest::newRow("Label2") << QByteArray("Label2") << "Number of Mp3s";
        QTest::newRow("Text4") << QByteArray("Text4") << "Number of Mp3s";
    }
    void shouldNameEveryControlForScreenReaders()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, spoken);
        openWindow();
        // The accessible interface is asked for its Name, the text a screen reader speaks first.
        QAccessibleInterface *control = QAccessible::queryAccessibleInterface(child(name.constData()));
        QVERIFY(control);
        QCOMPARE(control->text(QAccessible::Name), spoken);
    }

    // A file stored as "b" then "a" is shown sorted, and selecting a row gives the disabled count
    // field a value of 2.
    void shouldLetScreenReadersReadTheEntriesAndTheCount()
    {
        writeFile("b\r\na\r\n");
        openWindow();
        // Row 1 is "b" after sorting; any selection writes the count.
        select(1);
        QAccessibleInterface *count = QAccessible::queryAccessibleInterface(child("Text4"));
        QVERIFY(count->state().disabled);
        // A disabled field still reports its value to assistive tools.
        QCOMPARE(count->text(QAccessible::Value), "2");
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(child("List1"));
        QStringList spokenEntries;
        for (int i = 0; i < list->childCount(); ++i)
            spokenEntries.append(list->child(i)->text(QAccessible::Name));
        // The accessible children follow the sorted order shown, not the file's order.
        QCOMPARE(spokenEntries, (QStringList{"a", "b"}));
    }

    // A title cut short in the list is read whole in its tooltip, and a screen
    // reader gives it as the row's description; a title that fits has neither.
    void shouldShowACutTitleWholeInItsTooltip_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << "Abba - Waterloo" << false;
        QTest::newRow("wider than the list")
            << "The Artist With A Long Name & Friends - <b>A Song</b> Whose Title Runs On  Past The List's Edge" << true;
    }
    // Adds one title, hovers over its row, and checks the tooltip and the row's accessible
    // description against whether the title is wider than the row.
    void shouldShowACutTitleWholeInItsTooltip()
    {
        QFETCH(QString, title);
        QFETCH(bool, cut);
        openWindow();
        add(title);
        auto *list = child<QListView>("List1");
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // This confirms the data row's cut flag with the real font, so a font that fits the long
        // title fails here instead of at the tooltip check.
        QCOMPARE(QFontMetrics(list->font()).horizontalAdvance(title) > row.width(), cut);

        // A tooltip help event sent straight to the viewport at the row's centre, with its global
        // position, as a hover would produce.
        QHelpEvent hover(QEvent::ToolTip, row.center(), list->viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(list->viewport(), &hover);
        // The tooltip may show only after the event returns, so the comparison is retried until it
        // holds or times out.
        QTRY_COMPARE(QToolTip::isVisible(), cut);
        QTextDocument tip;
        // Read back as HTML: the long title's tags, ampersand and double space must come out as
        // the plain text typed.
        tip.setHtml(QToolTip::text());
        QCOMPARE(tip.toPlainText(), cut ? title : QString());
        QToolTip::hideText();

        // Child 0 is the first row's cell, which holds the only title added.
        QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(list)->child(0);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), title);
        QCOMPARE(cell->text(QAccessible::Description), cut ? title : QString());
    }

    // On opening, the list file is shown sorted without regard to case, so "beta" falls between
    // "Alpha, Beta" and "Zappa - Peaches", and both fields start empty.
    void shouldShowTheListFileSortedAtStart()
    {
        writeFile("Zappa - Peaches\r\nbeta\r\nAlpha, Beta\r\n");
        openWindow();
        QCOMPARE(shownEntries(child<QListView>("List1")), (QStringList{"Alpha, Beta", "beta", "Zappa - Peaches"}));
        QCOMPARE(child<QLineEdit>("Text1")->text(), QString());
        QCOMPARE(child<QLineEdit>("Text4")->text(), QString());
    }

    void shouldRunTitlesDownAColumnAsWideAsTheList_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("loaded at start") << true;
        QTest::newRow("added in the window") << false;
    }
    // Thirty titles, loaded from the file or added by hand, run down one column after another; the
    // list scrolls only sideways, and each new column starts one list-width to the right.
    void shouldRunTitlesDownAColumnAsWideAsTheList()
    {
        QFETCH(bool, fromFile);
        // Thirty is more than one column of the list's height holds, so a second column must form.
        constexpr int count = 30; // more than one column holds
        if (fromFile)
            writeFile(numberedLines(count));
        openWindow();
        if (!fromFile)
            for (int i = 0; i < count; ++i)
                add("Title " + QString::number(i));
        auto *list = child<QListView>("List1");
        QCOMPARE(list->model()->rowCount(), count);
        // Scrolls sideways only, once the titles fill more than a column.
        QTRY_VERIFY(list->horizontalScrollBar()->isVisible());
        QVERIFY(!list->verticalScrollBar()->isVisible());
        const auto place = [&](int row) { return list->visualRect(list->model()->index(row, 0)).topLeft(); };
        // Each row is the font's height plus 2 pixels; for example, a 15-pixel font gives 17-pixel
        // rows.
        const int rowHeight = QFontMetrics(list->font()).height() + 2;
        // Whole rows per column; for example, a 340-pixel viewport with 17-pixel rows holds 20, so
        // row 20 starts the second column.
        const int perColumn = list->viewport()->height() / rowHeight;
        // Guards the layout against one column holding every title, or rows too tall for a column
        // to hold two.
        QVERIFY(perColumn > 1 && perColumn < count);
        for (int row = 1; row < perColumn; ++row)
            QCOMPARE(place(row), place(0) + QPoint(0, row * rowHeight));
        // The next column starts a whole list's width to the right, out of view until scrolled to.
        QCOMPARE(place(perColumn), place(0) + QPoint(list->contentsRect().width(), 0));
    }

    // Covers the add, delete and count flow: adds are sorted and clear the title field, the count
    // is written only on selection, and a delete follows the selected title even after rows move.
    void shouldAddDeleteAndCountAsTheUserWorks()
    {
        openWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *list = child<QListView>("List1");
        auto *text = child<QLineEdit>("Text1");
        auto *count = child<QLineEdit>("Text4");
        for (const char *title : {"beta", "Alpha", "gamma"})
            add(title);
        QCOMPARE(shownEntries(list), (QStringList{"Alpha", "beta", "gamma"}));
        QCOMPARE(text->text(), QString());
        // Adding alone never writes the count field.
        QCOMPARE(count->text(), QString()); // only a selection writes the count

        // Row 1 is "beta" once the three titles are sorted.
        select(1);
        QCOMPARE(count->text(), "3");
        add("delta");
        // Adding "delta" changes the number of titles, but the count keeps the value written at
        // the last selection.
        QCOMPARE(count->text(), "3");
        // "delta" sorts after "beta", so "beta" keeps row 1 and its selection.
        click("Command3"); // deletes "beta", still selected after "delta" went in below it
        QCOMPARE(shownEntries(list), (QStringList{"Alpha", "delta", "gamma"}));
        QCOMPARE(count->text(), "3");
        // A delete leaves no selection behind, which is why the next delete has nothing to act on.
        QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList{});

        click("Command3"); // nothing selected now
        QCOMPARE(shownEntries(list), (QStringList{"Alpha", "delta", "gamma"}));

        // An empty title and a duplicate are both accepted; the empty one sorts first.
        add("");
        add("gamma");
        QCOMPARE(shownEntries(list), (QStringList{"", "Alpha", "delta", "gamma", "gamma"}));
        // Cleared so that the "5" read below must have been written by the keyboard selection.
        count->clear();
        // Setting the current index moves the keyboard's starting point without writing the count.
        list->setCurrentIndex(list->model()->index(1, 0)); // where the keyboard starts from
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList{list->model()->index(2, 0)});
        // A selection made from the keyboard writes the count just as a click does.
        QCOMPARE(count->text(), "5");
    }

    // Return and Enter in the title field must neither add the text nor clear it.
    void shouldAddNothingOnEnter()
    {
        openWindow();
        type("Artist - Song");
        QTest::keyClick(child("Text1"), Qt::Key_Return);
        QTest::keyClick(child("Text1"), Qt::Key_Enter);
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{});
        // The typed text stays in the field, so nothing consumed it.
        QCOMPARE(child<QLineEdit>("Text1")->text(), "Artist - Song");
    }

    // What a title cannot hold is cleaned from a paste, never lost with it.
    void shouldCleanAPastedTitle_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("title");
        QTest::newRow("line breaks") << "Artist -\nSong\r\nLive\rTake 2" << "Artist - Song Live Take 2";
        QTest::newRow("NUL") << QString("pa") + QChar(0) + "sted" << "pasted";
        QTest::newRow("NULs and a line break") << QString(QChar(0)) + "a\n" + QChar(0) + QChar(0) + "b" << "a b";
    }
    // Pasted text is kept raw in the field; Add cleans it into one line, and Save writes exactly
    // the cleaned title followed by CRLF.
    void shouldCleanAPastedTitle()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, title);
        openWindow();
        // insert puts text in as a paste does, bypassing key events, so line breaks and NULs reach
        // the field.
        child<QLineEdit>("Text1")->insert(pasted);
        QCOMPARE(child<QLineEdit>("Text1")->text(), pasted);
        // The cleaning happens on Add: each line-break sequence becomes one space and each NUL is
        // dropped, as the data rows show.
        click("AddBut");
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{title});
        QCOMPARE(child<QLineEdit>("Text1")->text(), QString());
        click("Command2");
        // The bytes saved are the cleaned title in UTF-8 plus CRLF, with nothing else in the file.
        QCOMPARE(fileBytes(), title.toUtf8() + "\r\n");
    }

    // The About box is shown twice in a row with the same text, title, single OK button and no
    // icon, and leaves both the list and the file untouched.
    void shouldShowTheAboutBoxAndChangeNothing()
    {
        writeFile("a\r\n");
        openWindow();
        // Two passes show that the box can open again after its first answer.
        for (int time = 0; time < 2; ++time) {
            SeenBox seen;
            answerNextBox("OK", &seen);
            window->findChild<QAction *>("mnuAbout")->trigger();
            QCOMPARE(seen.text, "No Need For One E-Mail at quib@example.com with any questions");
            QCOMPARE(seen.title, "Songrove");
            QCOMPARE(seen.buttons, QStringList{"OK"});
            QCOMPARE(seen.icon, QMessageBox::NoIcon);
        }
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{"a"});
        // The file keeps its original bytes, so About triggers no save.
        QCOMPARE(fileBytes(), QByteArray("a\r\n"));
    }

    void shouldSaveOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Exit button") << "Exit button";
        QTest::newRow("File, Exit") << "File, Exit";
        QTest::newRow("close box") << "close box";
    }
    // Each of the three ways out saves the list once, with nothing written before leaving, and
    // reports an exit status of 0.
    void shouldSaveOnEveryWayOut()
    {
        QFETCH(QString, way);
        writeFile("b\r\n");
        openWindow();
        add("a");
        // Adding a title does not write the file; only leaving does.
        QCOMPARE(fileBytes(), QByteArray("b\r\n"));
        if (way == "Exit button")
            click("Command4");
        else if (way == "File, Exit")
            window->findChild<QAction *>("mnuExit")->trigger();
        else
            QVERIFY(window->close());
        // The window is hidden after each way out; it is still an object, so its exit status can
        // be read.
        QVERIFY(!window->isVisible());
        QCOMPARE(fileBytes(), QByteArray("a\r\nb\r\n"));
        // Zero is the status after a save that succeeded.
        QCOMPARE(window->exitStatus(), 0);
    }

    // Leaving straight away with no list file creates an empty one.
    void shouldCreateAnEmptyFileWhenLeftAtOnce()
    {
        openWindow();
        // No file exists at the start of this test.
        QVERIFY(!QFile::exists(ListFile::FileName));
        click("Command4");
        // An empty array means the file exists but holds no bytes.
        QCOMPARE(fileBytes(), QByteArray());
    }

    // Save writes the sorted list, and a later Exit with nothing changed leaves the same bytes.
    void shouldSaveOnTheSaveButton()
    {
        openWindow();
        add("b");
        add("a");
        click("Command2");
        // Kept so that the bytes after Exit can be compared with those written by Save.
        const QByteArray once = fileBytes();
        QCOMPARE(once, QByteArray("a\r\nb\r\n"));
        click("Command4");
        // Exit's save rewrites nothing different.
        QCOMPARE(fileBytes(), once);
    }

    // A failed Save shows a warning that names the path and gives a reason, and the window keeps
    // both its list and its place on screen.
    void shouldWarnWhenSaveFails()
    {
        openWindow();
        add("kept");
        // Broken after the add, so only the save itself fails.
        breakSaving();
        SeenBox seen;
        answerNextBox("OK", &seen);
        click("Command2");
        // PathLines lays the full path out as it appears in the message; the reason follows the
        // colon and newline.
        QVERIFY2(seen.text.startsWith("Cannot save\n\"" + PathLines(fullPath()) + "\":\n"), qPrintable(seen.text));
        // The text must be longer than the opening plus one character, so at least two characters
        // of reason follow the colon.
        QVERIFY(seen.text.size() > QString("Cannot save\n\"" + PathLines(fullPath()) + "\":\n.").size());
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{"kept"});
        // A failed Save never closes the window.
        QVERIFY(window->isVisible());
    }

    void shouldAskBeforeClosingWhenSaveFails_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("staysOpen");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Cancel") << "Cancel" << true << QByteArray("<no file>");
        QTest::newRow("Close Without Saving") << "Close Without Saving" << false << QByteArray("<no file>");
        QTest::newRow("Retry once it can") << "Retry" << false << QByteArray("kept\r\n");
    }
    // When saving on Exit fails, the window asks Retry, Close Without Saving or Cancel; each
    // answer decides whether the window stays and what the file ends up holding.
    void shouldAskBeforeClosingWhenSaveFails()
    {
        QFETCH(QString, answer);
        QFETCH(bool, staysOpen);
        QFETCH(QByteArray, bytes);
        openWindow();
        add("kept");
        breakSaving();
        SeenBox seen;
        // The hook runs as the box is answered, so for Retry the save can succeed on its second
        // attempt.
        answerNextBox(answer, &seen, [&] {
            if (answer == "Retry")
                mendSaving();
        });
        click("Command4");
        // Sorted so the comparison does not depend on the order of the buttons.
        seen.buttons.sort();
        QCOMPARE(seen.buttons, (QStringList{"Cancel", "Close Without Saving", "Retry"}));
        QVERIFY(seen.text.startsWith("Cannot save\n\"" + PathLines(fullPath()) + "\""));
        // Only Cancel keeps the window open; the other two answers close it.
        QCOMPARE(window->isVisible(), staysOpen);
        QCOMPARE(fileBytes(), bytes);
        // After Cancel, mending the link lets an ordinary close save the kept title.
        if (staysOpen) {
            mendSaving();
            QVERIFY(window->close());
            QCOMPARE(fileBytes(), QByteArray("kept\r\n"));
        }
    }

    void shouldNotReplaceAnIncompleteFileWithoutAsking_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("Save, No") << "Save" << "No" << false;
        QTest::newRow("Save, Yes") << "Save" << "Yes" << true;
        QTest::newRow("Exit, No") << "Exit" << "No" << false;
        QTest::newRow("Exit, Yes") << "Exit" << "Yes" << true;
        QTest::newRow("Exit, Cancel") << "Exit" << "Cancel" << false;
    }
    // A file with more titles than the list can hold loads partly and warns at start; a later Save
    // or Exit asks before replacing it, and only Yes writes the shorter list.
    void shouldNotReplaceAnIncompleteFileWithoutAsking()
    {
        QFETCH(QString, way);
        QFETCH(QString, answer);
        QFETCH(bool, replaced);
        // Five lines over the limit, so the load must stop short and the file must not be fully
        // shown.
        const QByteArray original = numberedLines(EntryList::MaxEntries + 5);
        writeFile(original);
        SeenBox warning;
        answerNextBox("OK", &warning);
        openWindow();
        // The start warning arrives only after the window opens, hence the wait for its text.
        QTRY_VERIFY(!warning.text.isEmpty());
        QVERIFY2(warning.text.contains("not loaded completely") && warning.text.contains("32,767"),
                 qPrintable(warning.text));

        // Deleting a title gives closing with No something to lose, which the Exit question must
        // say.
        select(0);
        click("Command3"); // one title deleted, which closing with No throws away

        SeenBox question;
        answerNextBox(answer, &question);
        // The same question is asked from Save and from Exit; only Exit's version ends with the
        // loss note.
        click(way == "Save" ? "Command2" : "Command4");
        QVERIFY2(question.text.startsWith("\"" + PathLines(fullPath()) + "\"\nwas not loaded completely (")
                     && question.text.contains("Replace it with the list shown?"),
                 qPrintable(question.text));
        // The loss note appears only on Exit, since after Save the window and its changes remain.
        QCOMPARE(question.text.endsWith("\n\nNo closes the window without saving: 1 title deleted here is lost."),
                 way == "Exit");
        question.buttons.sort();
        QCOMPARE(question.buttons, (QStringList{"Cancel", "No", "Yes"}));
        // After Save, any answer leaves the window open; after Exit, only Cancel keeps it.
        QCOMPARE(window->isVisible(), way == "Save" || answer == "Cancel");
        const QByteArray now = fileBytes();
        // Any answer other than Yes leaves every byte of the original file in place.
        QCOMPARE(now == original, !replaced);
        // With a limit of L titles, L are loaded and one is deleted, so L - 1 lines are written.
        if (replaced)
            QCOMPARE(now.count('\n'), EntryList::MaxEntries - 1);
        // Once Yes has written the file, it holds exactly what is shown, so Exit closes without
        // another question.
        if (way == "Save" && replaced) {
            click("Command4"); // the file holds the list shown now: no more questions
            QVERIFY(!window->isVisible());
        }
    }

    // A long path is laid out on lines of its own, broken only after a "/",
    // each line within a message box's width unless one name alone is wider.
    void shouldBreakALongPathOnlyBetweenNames_data()
    {
        QTest::addColumn<QString>("path");
        const QString hyphens = "/home/someone/my-music-collection-from-the-nineties-and-before/";
        QTest::newRow("short") << "/tmp/x/mp3.txt";
        QTest::newRow("hyphens") << hyphens.repeated(3) + "mp3.txt";
        QTest::newRow("spaces and dots") << QString("/media/Music Drive/old.backups.2019/Songs I Like A Lot/").repeated(3)
                                                + "mp3.txt";
        QTest::newRow("one name wider than a line") << "/tmp/" + QString(120, u'x') + "/mp3.txt";
    }
    // PathLines only inserts newlines: taking them out restores the path, every line but the last
    // ends in "/", and each line fits within 420 pixels of the message box font unless it holds a
    // single name.
    void shouldBreakALongPathOnlyBetweenNames()
    {
        QFETCH(QString, path);
        // The layout is computed for the message box font, the same font the width checks below
        // use.
        const QString laid = PathLines(path);
        // Taking the newlines out must give back the path exactly, so no character is added or
        // lost.
        QCOMPARE(QString(laid).remove(u'\n'), path);
        const QStringList lines = laid.split(u'\n');
        const QFontMetrics metrics(QApplication::font("QMessageBox"));
        // Every line except the last must end right after a "/".
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i + 1 < lines.size())
                QVERIFY2(lines[i].endsWith(u'/'), qPrintable(lines[i]));
            // A line with at most one "/" holds a single name, which may be wider than 420 pixels
            // because a name is never broken.
            const bool oneName = lines[i].count(u'/') <= 1;
            QVERIFY2(oneName || metrics.horizontalAdvance(lines[i]) <= 420, qPrintable(lines[i]));
        }
        // A path that fits on one line is never broken at all.
        QCOMPARE(lines.size() > 1, metrics.horizontalAdvance(path) > 420);
    }

    // Each message about the list file names it by its full path, shown as
    // typed even where a folder's name looks like markup.
    void shouldNameTheListFileByItsFullPath_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("opening"); // %1: the full path
        QTest::newRow("Save failed") << "Save failed" << "Cannot save\n\"%1\":\n";
        QTest::newRow("closing, save failed") << "closing, save failed" << "Cannot save\n\"%1\":\n";
        QTest::newRow("not loaded completely") << "not loaded completely" << "\"%1\"\nwas not loaded completely:\n";
        QTest::newRow("replace the incomplete file?") << "replace the incomplete file?"
                                                      << "\"%1\"\nwas not loaded completely (";
    }
    // In a folder whose name looks like markup, each message about the list file must begin with
    // the full path as typed and must be shown as plain text.
    void shouldNameTheListFileByItsFullPath()
    {
        QFETCH(QString, message);
        QFETCH(QString, opening);
        const QString markup = "<b>music</b> & <i>more</i>";
        // The "/" inside the name makes mkpath create two nested folders.
        QVERIFY(QDir().mkpath(markup)); // "<b>music<" holding "b> & <i>more<" holding "i>"
        QVERIFY(QDir::setCurrent(markup));
        // The expected path is built from the working folder and the markup folders, since the
        // window now runs inside them.
        const QString path = folder->dir.path() + "/" + markup + "/mp3.txt";
        // The two incomplete cases need a file one title over the limit, so the start warning and
        // the replace question can appear.
        const bool incomplete = message == "not loaded completely" || message == "replace the incomplete file?";
        if (incomplete)
            writeFile(numberedLines(EntryList::MaxEntries + 1));
        SeenBox seen;
        // Every case except the replace question answers its own message; the closing case uses
        // Close Without Saving so the window can close.
        if (message != "replace the incomplete file?")
            answerNextBox(message == "closing, save failed" ? "Close Without Saving" : "OK", &seen);
        SeenBox warning; // the warning at start, passed over
        // In the replace case, the start warning is answered separately so that seen records only
        // the question.
        if (message == "replace the incomplete file?")
            answerNextBox("OK", &warning);
        openWindow();
        if (incomplete)
            QTRY_VERIFY(!(message == "not loaded completely" ? seen : warning).text.isEmpty());
        // Save after a partial load asks the replace question, and No leaves the file alone.
        if (message == "replace the incomplete file?") {
            answerNextBox("No", &seen);
            click("Command2");
        } else if (message != "not loaded completely") {
            breakSaving();
            click(message == "Save failed" ? "Command2" : "Command4");
        }
        // The opening holds %1, which arg replaces with the path as PathLines lays it out.
        QVERIFY2(seen.text.startsWith(opening.arg(PathLines(path))), qPrintable(seen.text));
        // Plain text format makes the folder's tags and ampersand appear literally instead of
        // being read as markup.
        QCOMPARE(seen.format, Qt::PlainText);
    }

    // The warning at start comes once the window is on the screen, where a
    // window manager placed it, and shows centred on it.
    void shouldCentreTheWarningAtStartOnTheWindow()
    {
        // One title over the limit, so a warning box appears at start.
        writeFile(numberedLines(EntryList::MaxEntries + 1));
        SeenBox seen;
        bool exposed = false;
        // Records, as the box comes up, whether the window is already exposed.
        answerNextBox("OK", &seen, [&] { exposed = window->windowHandle()->isExposed(); });
        window = std::make_unique<Mp3s>();
        window->show();
        // As a window manager does, the window is placed only as it is mapped.
        struct Placer : QObject
        {
            // Moves the frame once, on the first Expose, as a window manager does when the window
            // is mapped; returning false lets the event go on.
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Expose && !placed) {
                    placed = true;
                    // The position is set on the QWindow, so frameGeometry reports it afterwards.
                    static_cast<QWindow *>(watched)->setFramePosition(QPoint(300, 40));
                }
                return false;
            }
            bool placed = false;
        } placer;
        window->windowHandle()->installEventFilter(&placer);
        // Waits until the warning has been answered.
        QTRY_VERIFY(!seen.text.isEmpty());
        QVERIFY(placer.placed);
        QVERIFY(exposed);
        QCOMPARE(window->frameGeometry().topLeft(), QPoint(300, 40));
        // A Manhattan distance of at most 4 pixels allows for rounding in centring; for example,
        // an offset of (2, -2) passes.
        const QPoint offset = seen.geometry.center() - window->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("the box's centre is %1, %2 px off the window's")
                                                               .arg(offset.x()).arg(offset.y())));
    }

    // Where no answer could let a save write the file, the question is not
    // asked: the save fails at once and says why.
    void shouldNotAskToReplaceWhatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("reason"); // <here>: the working folder's full path
        QTest::newRow("link to a FIFO") << "fifo" << "the file is a link to <here>/list.fifo, which is a FIFO, not a file";
        QTest::newRow("loop of links") << "loop" << "the file is a link that leads back to itself";
        QTest::newRow("read-only file, not loaded completely") << "read-only" << "the file is read-only";
    }
    // Where the list file is a link to a FIFO, a loop of links, or a read-only file that did not
    // load, Save fails at once with a reason and only OK, closing repeats the message, and nothing
    // on disk is touched.
    void shouldNotAskToReplaceWhatCannotBeWritten()
    {
        QFETCH(QString, make);
        QFETCH(QString, reason);
        // The expected reason holds <here>, filled in with the working folder's full path.
        reason.replace("<here>", QDir::currentPath());
        if (make == "fifo") {
            // The FIFO is created with owner read and write, and mkfifo returns 0 on success.
            QCOMPARE(mkfifo("list.fifo", 0600), 0);
            QVERIFY(QFile::link("list.fifo", ListFile::FileName));
        } else if (make == "loop") {
            // The two links point at each other, so resolving either never reaches a file.
            QVERIFY(QFile::link("loop.txt", ListFile::FileName));
            QVERIFY(QFile::link(ListFile::FileName, "loop.txt"));
        } else {
            // Five bytes are given explicitly because the embedded NUL would otherwise end the
            // literal; the NUL makes the file fail to load.
            writeFile(QByteArray("a\0b\r\n", 5)); // not text: not loaded
            // Only read bits are left, so the file cannot be opened for writing.
            QVERIFY(QFile::setPermissions(ListFile::FileName, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        SeenBox loadWarning;
        answerNextBox("OK", &loadWarning);
        openWindow();
        QTRY_VERIFY(!loadWarning.text.isEmpty());
        add("new");
        SeenBox seen;
        answerNextBox("OK", &seen);
        click("Command2");
        // The message is the path, a colon, the reason as a sentence, and a closing period, with
        // nothing else.
        QCOMPARE(seen.text, QString("Cannot save\n\"%1\":\n%2.").arg(PathLines(ListFile::FullPath()), Sentence(reason)));
        // Only OK is offered, because no answer could let the save succeed.
        QCOMPARE(seen.buttons, QStringList{"OK"});
        SeenBox onClosing;
        answerNextBox("Close Without Saving", &onClosing);
        click("Command4");
        // The closing question repeats the save message first, then offers its own choices.
        QVERIFY2(onClosing.text.startsWith(seen.text), qPrintable(onClosing.text));
        QVERIFY(!window->isVisible());
        QFileInfo file(ListFile::FileName);
        // The links are left as they were; the read-only file stays a regular file.
        QCOMPARE(file.isSymLink(), make != "read-only");
        // The FIFO is neither replaced by a file nor turned into a link.
        if (make == "fifo")
            QVERIFY(QFileInfo("list.fifo").isSymLink() == false && !QFileInfo("list.fifo").isFile());
        if (make == "loop")
            QVERIFY(QFileInfo("loop.txt").isSymLink());
        if (make == "read-only")
            QCOMPARE(fileBytes(), QByteArray("a\0b\r\n", 5));
    }

    void shouldMergeWhatAnotherProgramWrote_data()
    {
        QTest::addColumn<bool>("replaced"); // written anew, or appended to in place
        QTest::addColumn<bool>("byClosing");
        QTest::addColumn<QByteArray>("merged");
        const QByteArray appended("added elsewhere\r\nadded here\r\ngone elsewhere\r\nold one\r\n");
        const QByteArray replacedBytes("added elsewhere\r\nadded here\r\nold one\r\n");
        QTest::newRow("appended, Save") << false << false << appended;
        QTest::newRow("appended, close") << false << true << appended;
        QTest::newRow("replaced, Save") << true << false << replacedBytes;
        QTest::newRow("replaced, close") << true << true << replacedBytes;
    }
    // After another program either appends to the list file or replaces it, Save or close merges
    // its changes with the window's own, and saving again with nothing new gives the same bytes.
    void shouldMergeWhatAnotherProgramWrote()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, byClosing);
        QFETCH(QByteArray, merged);
        writeFile("old one\r\ngone elsewhere\r\n");
        openWindow();
        add("added here");
        // A replacement omits "gone elsewhere", so that title counts as deleted elsewhere and
        // stays out of the merge.
        if (replaced) {
            // As an editor saves: a new file renamed over the old one, "gone elsewhere" deleted.
            QFile other("other.txt");
            QVERIFY(other.open(QIODevice::WriteOnly));
            // The other program writes LF line endings, while the merged file is expected with
            // CRLF throughout.
            other.write("old one\nadded elsewhere\n");
            other.close();
            // rename swaps in a new file under the same name, unlike the in-place append in the
            // other branch.
            QVERIFY(::rename("other.txt", ListFile::FileName) == 0);
        } else {
            QFile file(ListFile::FileName);
            // The append grows the same file that the window read.
            QVERIFY(file.open(QIODevice::Append));
            file.write("added elsewhere\r\n");
        }
        if (byClosing) {
            QVERIFY(window->close());
        } else {
            click("Command2");
            // The list shown must already hold the merged titles, in the same order as the file.
            QCOMPARE(shownEntries(child<QListView>("List1")).join("\r\n") + "\r\n", QString::fromUtf8(merged));
            // A second Save with nothing changed must write identical bytes.
            click("Command2"); // nothing changed since: the same list again
        }
        // In the appended case, all four titles survive in sorted order; in the replaced case,
        // "gone elsewhere" is dropped.
        QCOMPARE(fileBytes(), merged);
    }

    // The window follows the file: what another program (a sync engine) puts
    // there is shown at once, the selection staying on its title; a conflict
    // copy left beside it is taken in, saved, said once, and removed.
    void shouldFollowTheFileAndTakeInConflictCopies()
    {
        writeFile("a\r\nb\r\n");
        openWindow();
        auto *list = child<QListView>("List1");
        select(1);
        QFile download(".mp3.txt.download");
        QVERIFY(download.open(QIODevice::WriteOnly));
        download.write("0\r\na\r\nb\r\nc\r\n");
        download.close();
        QCOMPARE(::rename(".mp3.txt.download", ListFile::FileName), 0);
        // The window takes in the renamed file without any action from the user, so the wait
        // covers its own reload.
        QTRY_COMPARE(shownEntries(list), QStringList({"0", "a", "b", "c"}));
        // The selection follows "b" from row 1 to row 2 once "0" sorts above it.
        QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList{list->model()->index(2, 0)});

        // A conflict copy named in the sync tool's pattern, written beside the list file.
        const QString copy = "mp3.sync-conflict-20261213-093612-ABCDEF2.txt";
        SeenBox seen;
        answerNextBox("OK", &seen);
        QFile conflict(copy);
        QVERIFY(conflict.open(QIODevice::WriteOnly));
        // Only "d" is new in the copy, since "a" is already in the list, hence "1 title" in the
        // message.
        conflict.write("a\r\nd\r\n");
        conflict.close();
        QTRY_VERIFY(!seen.text.isEmpty());
        // The message must name the copy and the sync tool, and give the count of titles taken in.
        QVERIFY2(seen.text.contains(copy) && seen.text.contains("Syncthing") && seen.text.contains("1 title"),
                 qPrintable(seen.text));
        QCOMPARE(shownEntries(list), QStringList({"0", "a", "b", "c", "d"}));
        // The merged list is saved straight away, with no Save click.
        QCOMPARE(fileBytes(), QByteArray("0\r\na\r\nb\r\nc\r\nd\r\n"));
        // Once merged and saved, the copy is deleted.
        QVERIFY(!QFile::exists(copy));
    }

    void shouldKeepEveryCharacterOfATitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("100,000 characters") << QString(100000, u'x');
        QTest::newRow("starting with U+FEFF") << QString(QChar(0xFEFF)) + "Zero width - No break";
        QTest::newRow("U+FEFF after another title") << QString(QChar(0xFEFF)) + "b";
    }
    // A title is pasted, added and saved on Exit, then the file is read back with LoadList, which
    // must load completely and contain the title exactly.
    void shouldKeepEveryCharacterOfATitle()
    {
        QFETCH(QString, title);
        writeFile("a\r\n");
        openWindow();
        // Inserted as a paste, so a 100,000-character title goes in at once instead of key by key.
        child<QLineEdit>("Text1")->insert(title); // as pasted
        QCOMPARE(child<QLineEdit>("Text1")->text(), title);
        click("AddBut");
        click("Command4");
        EntryList reloaded;
        QString buffer;
        // LoadList is called directly, without a window, so only the file's contents decide the
        // outcome.
        QCOMPARE(ListFile::LoadList(reloaded, buffer).status, ListFile::LoadResult::Complete);
        // The failure message shows just the first 200 characters of the joined entries.
        QVERIFY2(reloaded.Entries().contains(title), qPrintable(reloaded.Entries().join(u'|').left(200)));
    }

    // A title of megabytes shows only its beginning, and as many characters of
    // it whatever room they take in the file.
    void shouldShowAsMuchOfAVeryLongTitleWhateverItsCharacters()
    {
        // Four titles of repeated characters, each character taking a different number of bytes in
        // the file, all far longer than the list shows.
        const QStringList titles{QString(100000, u'x'), QString(50000, QChar(0xE9)),
                                 QString::fromUtf8("\xE2\x82\xAC").repeated(40000),
                                 QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(30000)};
        QByteArray file;
        for (const QString &title : titles)
            file += title.toUtf8() + "\r\n";
        writeFile(file);
        openWindow();
        const QStringList shown = shownEntries(child<QListView>("List1"));
        QCOMPARE(shown.size(), titles.size());
        for (const QString &title : titles) {
            // The rows are found by first character, since each title repeats one character
            // throughout.
            const auto row = std::find_if(shown.cbegin(), shown.cend(),
                                          [&](const QString &text) { return text.front() == title.front(); });
            QVERIFY(row != shown.cend());
            QVERIFY(title.startsWith(*row));
            // Each row shows as many characters as the first one, however many bytes those
            // characters take.
            QCOMPARE(row->size(), shown.front().size());
            // Each row is a strict prefix, so none of the titles is shown whole.
            QVERIFY(row->size() < title.size());
        }
    }

    // With the list at its limit, Add shows a "full" message and keeps both the typed text and the
    // number of rows.
    void shouldKeepTheTypedTextWhenTheListIsFull()
    {
        writeFile(numberedLines(EntryList::MaxEntries));
        openWindow();
        SeenBox seen;
        answerNextBox("OK", &seen);
        add("One more");
        // The box text must mention that the list is full.
        QVERIFY2(seen.text.contains("full"), qPrintable(seen.text));
        QCOMPARE(child<QLineEdit>("Text1")->text(), "One more");
        // The row count stays at the limit.
        QCOMPARE(child<QListView>("List1")->model()->rowCount(), EntryList::MaxEntries);
    }

    void shouldCloseForTheSystemEvenWithADialogOpen_data()
    {
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("About box open") << false << 0;
        QTest::newRow("question after a failed save open") << true << 1;
    }
    // While the About box or the failed-save question is open, closeUnattended from a timer must
    // close the dialog and the window, leaving the exit status and file shown.
    void shouldCloseForTheSystemEvenWithADialogOpen()
    {
        QFETCH(bool, saveFails);
        QFETCH(int, exitStatus);
        openWindow();
        add("kept");
        if (saveFails)
            breakSaving();
        // The click and trigger below block inside the modal box, so the timer, armed beforehand,
        // is the only way to act while the box is open.
        QTimer::singleShot(200, window.get(), [this] {
            // Confirms a modal dialog is open at the moment the close arrives.
            QVERIFY(QApplication::activeModalWidget());
            window->closeUnattended();
        });
        // With saving broken, Exit fails to save and opens its three-way question.
        if (saveFails)
            click("Command4"); // asks Retry, Close Without Saving or Cancel
        else
            window->findChild<QAction *>("mnuAbout")->trigger();
        QVERIFY(!window->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        // The status is 1 when the save failed and 0 when it succeeded.
        QCOMPARE(window->exitStatus(), exitStatus);
        // With the About box, the unattended close saves the kept title; with saving broken, no
        // file is created.
        QCOMPARE(fileBytes(), saveFails ? QByteArray("<no file>") : QByteArray("kept\r\n"));
    }

    // An unattended close never asks: with saving broken, it still closes, and reports status 1.
    void shouldSaveWithoutAskingWhenClosedByTheSystem()
    {
        openWindow();
        add("kept");
        breakSaving();
        // No answerNextBox is set up, so the close must not wait on any question.
        window->closeUnattended();
        QVERIFY(!window->isVisible());
        QCOMPARE(window->exitStatus(), 1);
    }
    // Undo and redo of adds and deletes run from the list with Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y,
    // find their title by name even after other titles move it, and count as changes saved on
    // close.
    void shouldUndoAndRedoAddsAndDeletesByTitle()
    {
        writeFile("other\r\n");
        openWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *list = child<QListView>("List1");
        // Sends the key to the list, the widget that handles undo and redo.
        const auto keys = [&](Qt::KeyboardModifiers modifiers, Qt::Key key) {
            QTest::keyClick(list, key, modifiers);
        };
        add("b");
        add("a");
        select(1); // "b"
        // Deletes "b", the title selected at row 1.
        click("Command3");
        QCOMPARE(shownEntries(list), (QStringList{"a", "other"}));
        list->setFocus();
        // The first undo brings back the deleted "b".
        keys(Qt::ControlModifier, Qt::Key_Z);
        QCOMPARE(shownEntries(list), (QStringList{"a", "b", "other"}));
        // The second undo takes back the add of "a", leaving "b", which was added earlier.
        keys(Qt::ControlModifier, Qt::Key_Z);
        QCOMPARE(shownEntries(list), (QStringList{"b", "other"}));
        // Ctrl+Shift+Z redoes the add of "a".
        keys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
        QCOMPARE(shownEntries(list), (QStringList{"a", "b", "other"}));

        // Another program adds titles before "b": undo and redo still find it by title.
        QFile file(ListFile::FileName);
        // Two titles appended by another program sort between "a" and "b", moving "b" from row 1
        // to row 3.
        QVERIFY(file.open(QIODevice::Append));
        file.write("aa\r\nab\r\n");
        file.close();
        // Save merges the appended titles into the list shown.
        click("Command2");
        QCOMPARE(shownEntries(list), (QStringList{"a", "aa", "ab", "b", "other"}));
        list->setFocus();
        // Ctrl+Y redoes the delete of "b" at its new row, found by title.
        keys(Qt::ControlModifier, Qt::Key_Y);
        QCOMPARE(shownEntries(list), (QStringList{"a", "aa", "ab", "other"}));
        keys(Qt::ControlModifier, Qt::Key_Z);
        QCOMPARE(shownEntries(list), (QStringList{"a", "aa", "ab", "b", "other"}));
        // The count still holds "3" from select(1) when the list had three titles; undo and redo
        // never write it.
        QCOMPARE(child<QLineEdit>("Text4")->text(), "3"); // written by the selection only

        // An undo is a change like any other: saved at closing.
        QVERIFY(window->close());
        // The file holds the list as it stood after the last undo.
        QCOMPARE(fileBytes(), QByteArray("a\r\naa\r\nab\r\nb\r\nother\r\n"));
    }

    // In the title field, Ctrl+Z and Ctrl+Y act on the field's own typing first and pass to the
    // list's undo history once the field has nothing left, and no menu item carries those keys.
    void shouldUndoTypingInTheTitleFieldFirst()
    {
        openWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *text = child<QLineEdit>("Text1");
        add("first");
        QCOMPARE(text->text(), QString());
        type("typing");
        // Undoes the typing, which clears the field without touching the list.
        QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text->text(), QString());
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{"first"});
        // Nothing of its own left to undo: the key goes to the list.
        QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
        // With the field's history used up, the same key undoes the add of "first".
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{});
        // Redo the same way round: the field's typing first, then the list.
        QTest::keyClick(text, Qt::Key_Y, Qt::ControlModifier);
        // Redo restores the field's typing first.
        QCOMPARE(text->text(), "typing");
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{});
        QTest::keyClick(text, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{"first"});
        // No menu shows the keys, and Enter still adds nothing.
        for (QAction *action : window->menuBar()->actions())
            for (QAction *item : action->menu()->actions())
                QVERIFY(item->shortcut().isEmpty());
    }

    // What a start says it brought back reads right for one and for many.
    void shouldSayWhatWasBroughtBackForOneAndForMany_data()
    {
        QTest::addColumn<bool>("rescued");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("missing");
        QTest::addColumn<QStringList>("says");
        const QString it = "It is written into", they = "They are written into";
        QTest::newRow("one added") << false << 1 << 0 << 0 << QStringList{": 1 title added was brought back.", it};
        QTest::newRow("two added") << false << 2 << 0 << 0 << QStringList{": 2 titles added were brought back.", they};
        QTest::newRow("one deleted") << false << 0 << 1 << 0 << QStringList{": 1 title deleted was brought back.", it};
        QTest::newRow("one of each") << false << 1 << 1 << 0
                                     << QStringList{": 1 title added and 1 deleted were brought back.", they};
        QTest::newRow("one did not fit") << false << 3 << 0 << 1
                                         << QStringList{"were brought back. 1 title added did not fit:", they};
        QTest::newRow("two did not fit") << false << 3 << 0 << 2
                                         << QStringList{"2 of the titles added did not fit:", they};
        QTest::newRow("the rescued list") << true << 0 << 0 << 0
                                          << QStringList{"The list shown is the one that save was writing. " + it};
        QTest::newRow("the rescued list and a change") << true << 1 << 0 << 0
                                                       << QStringList{"1 title added was brought back.", they};
    }
    // Builds an Opened record by hand and checks the wording RecoveredMessage gives for one and
    // for many titles, for titles that did not fit, and for a rescued list.
    void shouldSayWhatWasBroughtBackForOneAndForMany()
    {
        QFETCH(bool, rescued);
        QFETCH(int, added);
        QFETCH(int, deleted);
        QFETCH(int, missing);
        QFETCH(QStringList, says);
        // rescueTime and lastChange get the same current time, so the message's times are real
        // moments.
        ListSession::Opened opened;
        opened.rescued = rescued;
        opened.rescueTime = opened.lastChange = QDateTime::currentDateTime();
        opened.added = added;
        opened.deleted = deleted;
        opened.missing = missing;
        // RecoveredMessage is a free function, so the wording is checked without opening a window.
        const QString text = RecoveredMessage(opened);
        for (const QString &part : says)
            QVERIFY2(text.contains(part), qPrintable(text));
        // Every message ends by naming the file by its full path and the next save.
        QVERIFY2(text.endsWith(" \"" + fullPath() + "\" at the next save."), qPrintable(text));
        // The closing sentence appears once, even when a rescued list and its changes are both
        // described.
        QCOMPARE(text.count("written into"), 1);
    }

    // Changes to a list whose folder is gone: where they are kept, and how to get them back.
    void shouldSayWhereChangesToAListThatIsGoneAreKept()
    {
        for (const int changes : {1, 3}) {
            // The three fields are the journal's path, the list file's path and the number of
            // changes, as the expected text shows.
            const QString text = LostMessage({"/state/j.journal", "/gone/mp3.txt", changes});
            // A single change uses "is kept in"; several use "are kept in". The journal's path
            // follows on a line of its own.
            QVERIFY2(text.startsWith(changes == 1 ? "1 change made to \"/gone/mp3.txt\" before Songrove ended without "
                                                    "saving is kept in\n/state/j.journal\n"
                                                  : "3 changes made to \"/gone/mp3.txt\" before Songrove ended without "
                                                    "saving are kept in\n/state/j.journal\n"),
                     qPrintable(text));
            // The pronoun agrees with the count as well.
            QVERIFY(text.contains(changes == 1 ? "To get it back" : "To get them back"));
        }
    }

    // Changes made in a window destroyed without closing stay out of the file, are brought back by
    // the next window with one message, and are saved on close with no journal or lock left
    // behind.
    void shouldBringBackChangesAWindowEndedWithoutSaving()
    {
        writeFile("kept\r\nto delete\r\n");
        openWindow();
        add("typed");
        select(1); // "to delete"
        click("Command3");
        // Gone without closing, as when the program is killed: nothing saved.
        window.reset();
        // Destroying the window without closing it saves nothing.
        QCOMPARE(fileBytes(), QByteArray("kept\r\nto delete\r\n"));

        SeenBox seen;
        answerNextBox("OK", &seen);
        // The next window restores the journalled add and delete, then reports them in a box.
        openWindow();
        QTRY_VERIFY(!seen.text.isEmpty());
        // One add and one delete are reported together in one sentence.
        QVERIFY2(seen.text.contains("1 title added and 1 deleted were brought back"), qPrintable(seen.text));
        QCOMPARE(shownEntries(child<QListView>("List1")), (QStringList{"kept", "typed"}));
        // Said once: a third window finds nothing more to bring back.
        {
            // A third window, built and never shown, finds the two titles already in place.
            Mp3s another;
            QCOMPARE(another.findChild<QListView *>("List1")->model()->rowCount(), 2);
            QVERIFY(another.close());
        }
        QVERIFY(window->close());
        QCOMPARE(fileBytes(), QByteArray("kept\r\ntyped\r\n"));
        // A normal close leaves no journal or lock file in the journal folder.
        QCOMPARE(QDir(folder->journalFolder()).entryList({"*.journal", "*.lock"}, QDir::Files), QStringList());
    }

    // Where no journal can be kept, the window says so once, in a box, and
    // works on; the list still saves.
    void shouldSayOnceThatChangesAreNotKeptSafe()
    {
        // Only the state folder is made; the journal folder's place is then taken by a file.
        QVERIFY(QDir().mkpath(folder->stateHome()));
        QFile blocker(folder->journalFolder());
        // A plain file where the journal folder should be makes every journal write fail.
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        SeenBox seen;
        answerNextBox("OK", &seen);
        openWindow();
        // The warning names the journal folder by its path and carries the warning icon.
        QTRY_VERIFY(!seen.text.isEmpty());
        QVERIFY2(seen.text.startsWith("Songrove cannot keep a copy of your changes on disk until they are saved:\n"
                                      + folder->journalFolder()),
                 qPrintable(seen.text));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        add("typed");
        // Waits so that a second warning, if the add triggered one, would have time to show.
        QTest::qWait(200);
        // No modal dialog is open after the add.
        QVERIFY(!QApplication::activeModalWidget()); // said once
        QVERIFY(window->close());
        // Without a journal, the list still saves normally.
        QCOMPARE(fileBytes(), QByteArray("typed\r\n"));
    }

    // Choosing Close Without Saving after a failed save discards the journal, so the next window
    // finds nothing to bring back.
    void shouldForgetChangesTheUserChoseToThrowAway()
    {
        openWindow();
        add("thrown away");
        breakSaving();
        SeenBox seen;
        answerNextBox("Close Without Saving", &seen);
        QVERIFY(window->close());
        // Saving is mended after the close, so the reopened window starts from no file at all.
        mendSaving();
        // No journal remains for the change that was thrown away.
        QCOMPARE(QDir(folder->journalFolder()).entryList({"*.journal"}, QDir::Files), QStringList());
        openWindow();
        // The reopened window shows an empty list.
        QCOMPARE(shownEntries(child<QListView>("List1")), QStringList{});
    }
};

// QTEST_MAIN creates the application object these widgets need and runs each private slot as a
// test, calling init before it and cleanup after it.
QTEST_MAIN(TestMp3s)
#include "tst_mp3s.moc"
