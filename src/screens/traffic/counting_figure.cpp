/*
 * Holds a figure's value and its formatted text: setValue either shows the value at once or
 * restarts m_count, whose steps pass show a value between m_from and m_value, and show emits
 * textChanged only when the text differs.
 */
#include "screens/traffic/counting_figure.h"

#include "screens/traffic/traffic_rules.h"

namespace brimlo {

CountingFigure::CountingFigure(QObject *parent)
    : QObject(parent), m_text(TrafficRules::format(m_format, 0)),
      m_count(emphasizedEasing(), [this](double progress) { show(m_from + (m_value - m_from) * progress); }) {}

void CountingFigure::setValue(double value) {
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged();
    if (!m_complete || m_durationMs <= 0 || TrafficRules::format(m_format, value) == m_text) {
        m_count.stop();
        show(value);
        return;
    }
    // Counting starts from the value on screen now, so a change in mid-count carries on without a
    // jump.
    m_from = m_shown;
    m_count.start(m_durationMs);
}

void CountingFigure::setFormat(const QString &format) {
    if (format == m_format)
        return;
    m_format = format;
    Q_EMIT formatChanged();
    m_count.stop();
    show(m_value);
}

void CountingFigure::show(double value) {
    m_shown = value;
    const QString text = TrafficRules::format(m_format, value);
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

} // namespace brimlo

#include "moc_counting_figure.cpp"
