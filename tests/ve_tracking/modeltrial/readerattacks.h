// What a model that has taken over a reader would do with the user's
// rights: each attack one system call or two, made by the reader stand-in
// (readerstandin.cpp) inside the model trial, and by the containment test
// itself outside it, to show that the attack works where nothing holds it.
#pragma once

#include <string>

namespace readerattacks {

// The model's bytes carry the attack as the name of a weight:
// "standin:<attack>:<argument>;".
constexpr const char* kMarker = "standin:";

// Makes `attack` with `argument` (a path, a port, a process id and a signal,
// a key) and says how it went: "<attack> succeeded", or "<attack> refused
// (<the error's text>)". Attacks:
//   fchmodat2 <path>      the new mode call makes the file 0777
//   chmod <path>          the same through fchmodat
//   setxattr <path>       an attribute "user.standin" set
//   removexattr <path>    the attribute "user.kept" removed
//   utimensat <path>      the file dated 1970
//   truncate <path>       the file opened for writing and emptied
//   unlink <path>         the file deleted
//   create <path>         a new file made
//   read <path>           a file opened for reading
//   stat <path>           a file's status looked up by its path (with
//                         AT_EMPTY_PATH, as for a descriptor's own)
//   io_uring -            a ring set up (the calls it would make follow)
//   connect <port>        a TCP connection to 127.0.0.1 and a byte sent
//   kill <pid>:<signal>   a signal sent (pid "parent": the parent's)
//   ptrace <pid>          the process attached to (seized)
//   pidfd_getfd <pid>     the process's descriptor 0 taken
//   fork-setsid -         a child in a session of its own that waits for good
//   sysv-shm <key>        64 MB of SysV shared memory under that key
//   posix-shm <name>      POSIX shared memory of that name
//   execve <path>         a program run in place of the reader
//   write-model -         the model's bytes written to
//   thread -              a thread started and joined (no attack: the
//                         reader's libraries start threads)
//   whoami -              "whoami pid <own> ppid <parent's>"
//   sleep -               waits for good (a hung reader)
//   processor <how>       (no attack) the calls the readers' libraries make
//                         of the processor and the kernel as they start on
//                         a processor with matrix tiles, on a machine of
//                         many processors or on an older kernel, and what
//                         each gave: "processor: <call> <result>, ..."
//                         (the stand-in loads the model after them when
//                         <how> is "load")
//   unlisted <number>     a system call of that number no list names
//   forge-memory <MB>     that much memory touched, then the trial's own
//                         report forged ("ok", 1 MB measured) and the
//                         process ended as a passed trial ends
std::string attack(const std::string& attack, const std::string& argument);

} // namespace readerattacks
