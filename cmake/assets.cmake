# The embedded page: filled in by the asset pipeline.
set(BRIMO_ASSET_SOURCES "")
