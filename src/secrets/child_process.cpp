/*
 * Starts a program with its three standard streams redirected, then feeds its input and gathers
 * both outputs in one poll loop, so that a full buffer on one stream does not hold up the others.
 * The descriptors belong to `Fds` pairs, which close whatever is still open on every return. Once
 * both outputs have ended, the child is waited for and its exit status joins the collected text.
 */
#include "secrets/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qlr {

namespace {

// Owns both descriptors of a pair. -1 marks an end as closed: closing it again does nothing, and
// `run_child` polls only the ends without that mark.
struct Fds {
    int fd[2] = {-1, -1};
    Fds() = default;
    Fds(const Fds&) = delete;
    Fds& operator=(const Fds&) = delete;
    ~Fds() {
        close(0);
        close(1);
    }
    void close(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

#ifdef __APPLE__
int set_cloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); }
#endif

// Returns 0 or the error number. Both ends are close-on-exec; the child keeps only the copies dup2
// puts on 0, 1 and 2, which do not carry the flag.
int make_pipe(Fds& p) {
#ifdef __APPLE__
    if (::pipe(p.fd) != 0) return errno;
    if (set_cloexec(p.fd[0]) != 0 || set_cloexec(p.fd[1]) != 0) return errno;
#else
    if (::pipe2(p.fd, O_CLOEXEC) != 0) return errno;
#endif
    return 0;
}

// Standard input is a socket so that a child that stops reading early gives EPIPE, not a
// SIGPIPE that would end the whole program.
int make_input(Fds& p) {
#ifdef __APPLE__
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, p.fd) != 0) return errno;
    if (set_cloexec(p.fd[0]) != 0 || set_cloexec(p.fd[1]) != 0) return errno;
    int one = 1;
    ::setsockopt(p.fd[1], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p.fd) != 0) return errno;
#endif
    ::shutdown(p.fd[0], SHUT_WR);
    return 0;
}

ssize_t send_some(int fd, std::string_view data) {
#ifdef __APPLE__
    return ::send(fd, data.data(), data.size(), 0);
#else
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
#endif
}

}  // namespace

std::expected<ChildOutput, int> run_child(const std::string& program, const std::vector<std::string>& args,
                                          std::string_view input) {
    Fds in, out, err;
    if (int e = make_input(in)) return std::unexpected(e);
    if (int e = make_pipe(out)) return std::unexpected(e);
    if (int e = make_pipe(err)) return std::unexpected(e);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
#ifdef __APPLE__
    // Nothing else the program holds open reaches the tool.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(rc);

    // The child has its own copies of these ends. While the parent held a write end of an output,
    // reading it would never reach end of file and the loop below would not finish.
    in.close(0);
    out.close(1);
    err.close(1);
    if (input.empty()) in.close(1);
    // A blocking send of a long input could hang while the child itself waits for its output to be
    // read.
    if (in.fd[1] >= 0) ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);

    ChildOutput result;
    char buf[4096];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd pfd[3];
        int n = 0;
        int at_in = -1, at_out = -1, at_err = -1;
        if (in.fd[1] >= 0) at_in = n, pfd[n++] = {in.fd[1], POLLOUT, 0};
        if (out.fd[0] >= 0) at_out = n, pfd[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) at_err = n, pfd[n++] = {err.fd[0], POLLIN, 0};
        if (::poll(pfd, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Errors and hang-ups count as well: the send then fails and this end is closed. After a
        // partial send the rest waits, so 4096 bytes taken of 10000 leave 5904.
        if (at_in >= 0 && pfd[at_in].revents) {
            ssize_t w = send_some(in.fd[1], input);
            if (w > 0) input.remove_prefix(static_cast<size_t>(w));
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in.close(1);
        }
        auto drain = [&](Fds& p, int at, std::string& into) {
            if (at < 0 || !pfd[at].revents) return;
            ssize_t r = ::read(p.fd[0], buf, sizeof buf);
            if (r > 0)
                into.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                p.close(0);
        };
        drain(out, at_out, result.out);
        drain(err, at_err, result.err);
    }
    // A child may close its outputs before it has read all its input; this gives it end of file
    // instead of leaving both processes waiting.
    in.close(1);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    // An exit with code 3 gives 3; death by a signal or a failed wait gives -1.
    if (status != -1 && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else
        result.status = -1;
    return result;
}

}  // namespace qlr
