#pragma once

// Runs the application's message loop (QCoreApplication::exec) with each turn in its own
// autorelease pool: the pool of a turn ends when the event dispatcher is about to block, so what
// the handlers of one turn autoreleased is released before the loop waits again. A nested loop
// (a modal window) leaves the outer turn's pool alone; its objects go when the outer turn ends.
// Returns the loop's exit code.
int RunMessageLoop();
