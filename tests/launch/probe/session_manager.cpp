// A desktop session manager for one client, driven line by line on standard input so a test can
// ask what a real session does at its end. It prints "SESSION_MANAGER=<address>" first, then one
// line per thing the client does:
//   registered                 the client joined the session
//   property <name> <value>    a property it set (CARD8 values as numbers, strings as text)
//   done <0|1>                 its answer to a save request (0: it refused the session's end)
//   closed                     it left the session
// Commands: "save" asks the client to save for a shutdown without interaction, "die" ends it.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One thread does all the work: main polls standard input, the listeners and the one client, and
// the callbacks run inside IceProcessMessages as the client's messages are handled. newClient sets
// client, which the typed commands act on, while main keeps the ICE connection in clientIce. The
// loop ends once clientGone is set or the input closes.
SmsConn client = nullptr;
IceConn clientIce = nullptr;
bool clientGone = false;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Standard output to a pipe is buffered in blocks, so without the flush a test waiting for a
    // line would not see it yet.
    std::fflush(stdout);
}

Bool anyHost(char*) {
    return True;
}

// A null previousId means a new client: it gets a generated ID, which is ours to free once the
// reply is sent. A returning client keeps the ID it brings.
Status registerClient(SmsConn conn, SmPointer, char* previousId) {
    char* id = previousId ? previousId : SmsGenerateClientID(conn);
    SmsRegisterClientReply(conn, id);
    if (!previousId)
        std::free(id);
    say("registered");
    return 1;
}

// Granted at once, so a client that asks to interact is not left waiting for its turn.
void interactRequest(SmsConn conn, SmPointer, int) {
    SmsInteract(conn);
}

void interactDone(SmsConn, SmPointer, Bool) {}

// A save the client asks for itself is ignored; saves start only from the "save" command.
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

// Phase 2 is for when the other clients have saved; with one client there is nobody to wait for.
void saveYourselfPhase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}

void saveYourselfDone(SmsConn conn, SmPointer, Bool success) {
    say("done " + std::to_string(success ? 1 : 0));
    // Sent after a refusal too: it tells the client that the save is over and it may carry on.
    SmsSaveComplete(conn);
}

void closeConnection(SmsConn conn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    SmsCleanUp(conn);
    // SmsCleanUp has freed the connection, so a command read later in the same pass must find no
    // client.
    client = nullptr;
    clientGone = true;
    say("closed");
}

void setProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) {
        const SmProp* p = props[i];
        std::string value;
        // Only the first value is printed: a RestartStyleHint byte of 3 gives "property
        // RestartStyleHint 3". Other types, such as lists of strings, give an empty value.
        if (std::strcmp(p->type, SmCARD8) == 0 && p->num_vals > 0 && p->vals[0].length > 0)
            value = std::to_string(int(*static_cast<unsigned char*>(p->vals[0].value)));
        else if (std::strcmp(p->type, SmARRAY8) == 0 && p->num_vals > 0)
            value.assign(static_cast<const char*>(p->vals[0].value), size_t(p->vals[0].length));
        say(std::string("property ") + p->name + " " + value);
        SmFreeProperty(props[i]);
    }
    // The callback owns the array as well as each property in it.
    std::free(props);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn conn, SmPointer) {
    // No property is ever stored, so the answer is an empty list.
    SmsReturnProperties(conn, 0, nullptr);
}

Status newClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    client = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    // The library takes over only the callbacks whose bit is in the mask above, so a new one needs
    // both.
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    return 1;
}

// A client that vanishes must not end the stand-in through ICE's default handler (exit).
void ioError(IceConn) {
    // main finds the flag already set after the failed read, so a lost connection ends the loop
    // without "closed".
    clientGone = true;
}

} // namespace

int main() {
    char error[256] = {};
    if (!SmsInitialize("quiven-test", "1.0", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    IceSetIOErrorHandler(ioError);
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], anyHost);
    char* ids = IceComposeNetworkIdList(count, listeners);
    // Printed only once the listeners exist, so a client may connect as soon as the line is read.
    say(std::string("SESSION_MANAGER=") + ids);
    std::free(ids);

    std::string input;
    bool inputOpen = true;
    while (inputOpen && !clientGone) {
        // Rebuilt each pass: input at 0, listener i at i + 1, then a client already accepted. With
        // two listeners that client is at 3.
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        if (clientIce)
            fds.push_back({IceConnectionNumber(clientIce), POLLIN, 0});
        // After a failed poll, such as one interrupted by a signal, the revents mean nothing.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        for (int i = 0; i < count; ++i) {
            if (!(fds[size_t(i) + 1].revents & POLLIN) || clientIce)
                continue;
            IceAcceptStatus status;
            IceConn conn = IceAcceptConnection(listeners[i], &status);
            if (!conn)
                continue;
            // The connection and protocol set-up arrive as messages of their own.
            IceConnectStatus state;
            while ((state = IceConnectionStatus(conn)) == IceConnectPending) {
                if (IceProcessMessages(conn, nullptr, nullptr) != IceProcessMessagesSuccess)
                    break;
            }
            if (IceConnectionStatus(conn) == IceConnectAccepted)
                clientIce = conn;
            else
                IceCloseConnection(conn);
        }
        if (clientIce && (fds.back().revents & (POLLIN | POLLHUP))) {
            if (IceProcessMessages(clientIce, nullptr, nullptr) != IceProcessMessagesSuccess) {
                // closeConnection has already printed its line when it set the flag.
                if (!clientGone)
                    say("closed");
                clientGone = true;
            }
        }
        // A closed pipe may report only POLLHUP; the read then returns 0 and ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                inputOpen = false;
                continue;
            }
            input.append(buffer, size_t(n));
            size_t end;
            // A read may hold part of a command or several: "sa" waits for "ve\n", and
            // "save\ndie\n" runs both in order.
            while ((end = input.find('\n')) != std::string::npos) {
                const std::string command = input.substr(0, end);
                input.erase(0, end + 1);
                if (!client)
                    say("no client");
                else if (command == "save")
                    SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
                else if (command == "die")
                    SmsDie(client);
            }
        }
    }
    return 0;
}
