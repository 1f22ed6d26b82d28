// The source of the two targets that only build the precompiled headers the libraries share.
