# The facilities and what each builds on.
find_package(Threads REQUIRED)
r1k_module(r1k_system src/platform/system Threads::Threads)
r1k_module(r1k_image src/platform/image)
r1k_module(r1k_detect src/platform/detect r1k_system)
r1k_module(r1k_resample src/platform/resample r1k_image r1k_system)
r1k_module(r1k_deflate src/platform/deflate r1k_system r1k_compression)
r1k_module(r1k_png src/platform/png r1k_image r1k_resample r1k_system r1k_deflate r1k_compression)
r1k_module(r1k_jpeg src/platform/jpeg r1k_image r1k_resample r1k_system)
