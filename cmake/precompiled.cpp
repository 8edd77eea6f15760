// The precompiled headers need a source of their own to be compiled with.
