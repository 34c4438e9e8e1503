#pragma once
// A collaborator that is built after the object that calls it (the program's start-up has a few
// such cycles): until it is attached, and again once detached, the calls go to a stand-in that
// does nothing and answers no, nothing or zero. Attaching and detaching happen on the main thread
// before any work runs and after it has ended; any thread may call through it.

#include <atomic>

namespace core {

template <class Interface, class NotAttached> class Attached {
public:
    Attached() = default;
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

    void attach(Interface& to) { current_.store(&to); }
    void detach() { current_.store(&notAttached()); }
    bool attached() const { return current_.load() != &notAttached(); }

    Interface& get() const { return *current_.load(); }
    Interface* operator->() const { return current_.load(); }

    // One stand-in for the whole program: work posted before a detach may still reach it.
    static Interface& notAttached() {
        static NotAttached none;
        return none;
    }

private:
    std::atomic<Interface*> current_{&notAttached()};
};

} // namespace core
