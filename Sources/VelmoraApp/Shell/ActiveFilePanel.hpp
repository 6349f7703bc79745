#pragma once

// The file panel, local or remote, that had the keyboard last: the File menu's commands go to it.
// Forgotten when the panel goes away or a terminal takes the keyboard. GUI thread only.

#include <QObject>
#include <QPointer>

namespace velmora {

class FilePanelActionTarget;

class ActiveFilePanel final {
public:
    /// Null when none.
    [[nodiscard]] FilePanelActionTarget* get() const { return object_ ? target_ : nullptr; }
    [[nodiscard]] bool is(const QObject* panel) const { return object_ != nullptr && object_ == panel; }
    template <typename Panel>
    void set(Panel* panel) {
        object_ = panel;
        target_ = panel;
    }
    void clear() {
        object_.clear();
        target_ = nullptr;
    }

private:
    QPointer<QObject> object_;
    FilePanelActionTarget* target_ = nullptr;
};

}  // namespace velmora
