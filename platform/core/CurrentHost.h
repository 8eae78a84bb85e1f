#pragma once
// The one object of the program that a lower part reaches through an interface: the most
// recently made object of that interface that still exists. The application object makes
// itself current by being made; a test does the same with a double of its own.
template <class Host>
class CurrentHost {
public:
    static Host* current() { return s_current ? static_cast<Host*>(s_current) : nullptr; }

protected:
    CurrentHost() { s_current = this; }
    ~CurrentHost()
    {
        if (s_current == this)
            s_current = nullptr;
    }
    CurrentHost(const CurrentHost&) = delete;
    CurrentHost& operator=(const CurrentHost&) = delete;

private:
    static inline CurrentHost* s_current = nullptr;
};
