// Entry point: start-up, frame loop and shutdown.
int main() { return 0; }
