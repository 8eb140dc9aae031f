# Copies the engine out of its cache entry beside the executable: llama-server,
# the shared libraries it links and ggml's CPU backends, which it finds in its
# own folder. Run as: cmake -DENTRY=<cache entry> -DDESTINATION=<folder> -P PlaceEngine.cmake
file(GLOB libraries "${ENTRY}/lib*.so*")
file(COPY "${ENTRY}/llama-server" ${libraries} DESTINATION "${DESTINATION}")
# The copy keeps the entry's times; the build judges the program by its own.
file(TOUCH "${DESTINATION}/llama-server")
