#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

// What a message box showed.
struct SeenBox
{
    QString title;
    QString text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QRect geometry; // where it showed, frame included
};

// Waits for the next modal message box, records it in `seen`, runs `before` and
// presses the button labelled `button` (access-key marks ignored). Gives up after
// five seconds, leaving `seen` empty.
inline void answerNextBox(const QString &button, SeenBox *seen, std::function<void()> before = {})
{
    auto *timer = new QTimer;
    auto *deadline = new QTimer(timer);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, timer, &QObject::deleteLater);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->format = box->textFormat();
        seen->geometry = box->frameGeometry();
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *candidate : box->buttons()) {
            seen->buttons.append(candidate->text().remove(u'&'));
            if (seen->buttons.last() == button)
                chosen = candidate;
        }
        if (before)
            before();
        if (chosen)
            chosen->click();
    });
    timer->start(10);
    deadline->start(5000);
}
