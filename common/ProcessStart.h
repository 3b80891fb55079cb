#pragma once

// What every program of the tool sets first thing in main(), before any
// other thread runs.
void prepareProcess();

// What a thread sets before it touches drives. On Windows a drive without a
// medium (an empty card reader) or a file that cannot be opened would make
// the system show its own box, "There is no disk in the drive", and wait for
// someone to press a button; a tool that looks at the drives many times a
// second would show it again and again. Only the error is wanted. The
// process-wide setting covers threads started by the process, the thread's
// own setting any thread the tool is called on. Cheap enough for every look.
void prepareDriveThread();
