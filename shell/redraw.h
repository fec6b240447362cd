#pragma once
// How the threads behind the pages and the pages themselves tell the frame loop that the window
// must be drawn again soon: while nothing changes, the loop draws only a few frames a second and
// sleeps in between.

// Another thread changed what a page shows (a price, the book, a log line): the loop draws a
// frame at once, or at the next refresh when it has just drawn one. Any thread; cheap enough to
// call for every change (only the first call after a frame began wakes the loop).
void request_redraw();

// Something drawn in this frame changes by itself `seconds` from now (the next picture of an
// animation): the loop draws again by then. UI thread, while drawing.
void redraw_within(double seconds);

// ---- For the frame loop ----
// Whether a redraw was requested since the last take_redraw_request.
bool redraw_requested();
// Clears the request and its wake-up: at the start of a frame, before the pages read their data.
void take_redraw_request();
// A descriptor that is readable while a request is pending (for poll()); -1 when the system gave
// none (the loop then notices requests at its next frame only).
int redraw_wake_fd();
// The shortest redraw_within asked for since the last call, in seconds (infinity when none).
double take_redraw_within();
