// Process entry. (Placeholder until the application is built.)
int main() { return 0; }
