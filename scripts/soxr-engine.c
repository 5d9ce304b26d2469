/* Prints the engine the resampler picks for the helper's conversion (one channel of
 * interleaved float at high quality, 48 kHz to 16 kHz, one thread): "cr32s" is its SIMD
 * engine, "cr32" the plain one. scripts/macos-deps.sh builds it against each slice. */
#include <soxr.h>
#include <stdio.h>

int main(void) {
    soxr_error_t error = NULL;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t resampler = soxr_create(48000, 16000, 1, &error, &io, &quality, &runtime);
    if (resampler == NULL || error != NULL) {
        fprintf(stderr, "soxr_create: %s\n", error != NULL ? error : "failed");
        return 1;
    }
    printf("%s\n", soxr_engine(resampler));
    soxr_delete(resampler);
    return 0;
}
