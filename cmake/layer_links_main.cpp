// The entry of a layer's link check: the program is only linked, never run.
int main() { return 0; }
