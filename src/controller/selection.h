#pragma once
// A reader's slice of the state: a pure function of AppState whose result is kept and compared
// by value, so the reader is told only when its slice changed.

#include "controller/app_state_store.h"

#include <functional>
#include <optional>
#include <utility>

namespace brimlo {

template <typename T> class Selection {
public:
    using Selector = std::function<T(const AppState &)>;
    using ChangeHandler = std::function<void(const T &)>;

    // onChange runs after the slice changed; with fireImmediately also once now, with the
    // current slice. The store must outlive the selection.
    Selection(const AppStateStore &store, Selector select, ChangeHandler onChange = {}, bool fireImmediately = false)
        : m_select(std::move(select)), m_value(m_select(store.state())), m_onChange(std::move(onChange)) {
        m_subscription = store.listen([this](const AppState &state) { update(state); });
        if (fireImmediately && m_onChange)
            m_onChange(m_value);
    }
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

    const T &value() const { return m_value; }
    void setOnChange(ChangeHandler onChange) { m_onChange = std::move(onChange); }

private:
    void update(const AppState &state) {
        T next = m_select(state);
        if (next == m_value)
            return;
        m_value = std::move(next);
        if (m_onChange)
            m_onChange(m_value);
    }

    Selector m_select;
    T m_value;
    ChangeHandler m_onChange;
    StoreSubscription m_subscription;
};

// The slice of a selection that a reader holds only while it has a store to read (a view model
// without its context): T's default while there is none.
template <typename T> const T &selectedOrDefault(const std::optional<Selection<T>> &selection) {
    static const T none{};
    return selection ? selection->value() : none;
}

} // namespace brimlo
