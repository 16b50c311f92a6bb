/* Preloaded into the ThreadSanitizer runs only (scripts/sanitize.sh).
 *
 * Qt starts a program (QProcess) with clone(CLONE_VM | CLONE_VFORK): the
 * child runs in the parent's memory until it executes the program. The
 * thread checker treats every clone as a fork and resets its books in the
 * child, which here are the parent's own: afterwards the parent believes it
 * forked ("starting new threads after multi-threaded fork ... Dying") and
 * reports races that never were. Dropping the two flags makes it a plain
 * fork, which the checker follows correctly; the child still only execs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*clone_fn)(int (*)(void *), void *, int, void *, ...);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t *parent_tid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *child_tid = va_arg(ap, pid_t *);
    va_end(ap);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    const clone_fn next = (clone_fn)dlsym(RTLD_NEXT, "clone");
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
