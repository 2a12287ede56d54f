// Application library. (Placeholder until the application is built.)
