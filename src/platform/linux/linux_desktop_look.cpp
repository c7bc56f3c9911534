// The GNOME interface settings through gsettings: one listing at start, then `gsettings monitor`
// reports every change. Two processes, not one per key: they start beside the window's first
// frame on a machine that may have only two cores. Without gsettings the palette of the platform theme decides the
// brightness and the other values keep their defaults.

#include "platform/desktop_look.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace brimlo {

namespace {

const QString schema = QStringLiteral("org.gnome.desktop.interface");

class GnomeLookFollower : public QObject {
public:
    explicit GnomeLookFollower(DesktopLook &look) : QObject(&look), m_look(look) {
        m_values = look.values();
        m_values.prefersDark = paletteIsDark();
        m_look.setValues(m_values);
        qGuiApp->installEventFilter(this);
        readAll();
        monitor();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange && !m_schemeKnown)
            apply(QStringLiteral("color-scheme"), QString());
        return QObject::eventFilter(watched, event);
    }

private:
    static bool paletteIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

    void readAll() {
        auto *process = new QProcess(this);
        connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && code == 0) {
                // "schema key value", one key per line
                const QString prefix = schema + u' ';
                while (process->canReadLine()) {
                    const QString line = QString::fromUtf8(process->readLine()).trimmed();
                    if (!line.startsWith(prefix))
                        continue;
                    const qsizetype space = line.indexOf(u' ', prefix.size());
                    if (space > 0)
                        apply(line.mid(prefix.size(), space - prefix.size()), line.mid(space + 1).trimmed());
                }
            }
            process->deleteLater();
        });
        connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
        process->start(QStringLiteral("gsettings"), {QStringLiteral("list-recursively"), schema});
    }

    void monitor() {
        m_monitor = new QProcess(this);
        connect(m_monitor, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_monitor->canReadLine()) {
                // "key: value"
                const QString line = QString::fromUtf8(m_monitor->readLine()).trimmed();
                const qsizetype colon = line.indexOf(u':');
                if (colon > 0)
                    apply(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            }
        });
        // The monitor never ends by itself: it goes with the client, even one that is killed.
        m_monitor->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_monitor->start(QStringLiteral("gsettings"), {QStringLiteral("monitor"), schema});
    }

    void apply(const QString &key, const QString &value) {
        if (key == QStringLiteral("color-scheme")) {
            m_schemeKnown = value == QStringLiteral("'prefer-dark'") || value == QStringLiteral("'prefer-light'");
            m_values.prefersDark = m_schemeKnown ? value == QStringLiteral("'prefer-dark'") : paletteIsDark();
        } else if (key == QStringLiteral("enable-animations")) {
            m_values.reducedMotion = value == QStringLiteral("false");
        } else if (key == QStringLiteral("text-scaling-factor")) {
            bool ok = false;
            const double scale = value.toDouble(&ok);
            if (ok && scale > 0)
                m_values.textScale = scale;
        } else {
            return;
        }
        m_look.setValues(m_values);
    }

    ~GnomeLookFollower() override {
        for (QProcess *process : findChildren<QProcess *>()) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(1000);
            }
        }
    }

    DesktopLook &m_look;
    DesktopLookValues m_values;
    QProcess *m_monitor = nullptr;
    bool m_schemeKnown = false;
};

} // namespace

void followDesktopLook(DesktopLook &look) { new GnomeLookFollower(look); }

} // namespace brimlo
