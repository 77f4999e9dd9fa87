# Makes the page's worker.js: fflate (FFLATE), the engine's script (ENGINE)
# and the worker's own code (WORKER) as the body of one function,
# slowtickWorker, which the page turns into its worker through its source
# text and a Blob URL.
file(READ ${FFLATE} fflate)
file(READ ${ENGINE} engine)
file(READ ${WORKER} worker)
file(WRITE ${OUTPUT} "// Made by web/wrap_worker.cmake from fflate, the engine and web/worker.js.\n"
                     "function slowtickWorker() {\n${fflate}\n${engine}\n${worker}}\n")
