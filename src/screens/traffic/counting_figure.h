#pragma once
// The text of an AnimatedFigure (QML `CountingFigure`): a number through a format ("bytes" or
// "bitRate"). When the number changes, the text counts from the shown value to the new one
// along the emphasized curve, every step formatted; a step that formats as the text already
// shown changes nothing, so the window draws only the steps that read differently.

#include "screens/components/stepped_progress.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class CountingFigure : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString format READ format WRITE setFormat NOTIFY formatChanged)
    Q_PROPERTY(int duration MEMBER m_durationMs NOTIFY durationChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit CountingFigure(QObject *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    QString format() const { return m_format; }
    void setFormat(const QString &format);
    QString text() const { return m_text; }

    // The first value, set while the view is built, shows at once.
    void classBegin() override {}
    void componentComplete() override { m_complete = true; }

Q_SIGNALS:
    void valueChanged();
    void formatChanged();
    void durationChanged();
    void textChanged();

private:
    void show(double value);

    double m_value = 0;
    double m_from = 0;
    double m_shown = 0;
    QString m_format = QStringLiteral("bytes");
    int m_durationMs = 600;
    QString m_text;
    bool m_complete = false;
    SteppedProgress m_count;
};

} // namespace brimlo
