"""Writes a stand-in for spaCy's en_core_web_sm 3.8.0: make_spacy_standin.py OUT_DIR

The real pipeline is a release file on GitHub, which the test machines cannot
reach. This wheel has the same name and version and builds, in code, an English
pipeline with the two components misaki enables (tok2vec and tagger), untrained.
The wheel's bytes are the same on every run, so the lock that names it keeps
its digest and the environment cache stays warm.
"""
import base64
import hashlib
import sys
import zipfile

NAME, VERSION = "en_core_web_sm", "3.8.0"

MODULE = '''"""Ostrel's test stand-in for en_core_web_sm: an untrained English pipeline."""
import spacy

# Penn Treebank tags, the tagger's labels in the real pipeline.
TAGS = ("CC CD DT EX FW IN JJ JJR JJS MD NN NNP NNPS NNS PDT POS PRP PRP$ RB RBR RBS RP "
        "TO UH VB VBD VBG VBN VBP VBZ WDT WP WP$ WRB , . : `` ''").split()


def load(**overrides):
    nlp = spacy.blank("en")
    nlp.add_pipe("tok2vec")
    tagger = nlp.add_pipe("tagger")
    for tag in TAGS:
        tagger.add_label(tag)
    nlp.initialize()
    return nlp
'''


def record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def main():
    out_dir = sys.argv[1]
    dist_info = f"{NAME}-{VERSION}.dist-info"
    files = {
        f"{NAME}/__init__.py": MODULE.encode(),
        f"{dist_info}/METADATA": (
            f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Requires-Dist: spacy<3.9.0,>=3.8.0\n").encode(),
        f"{dist_info}/WHEEL": (
            "Wheel-Version: 1.0\nGenerator: ostrel-tests\nRoot-Is-Purelib: true\n"
            "Tag: py3-none-any\n").encode(),
    }
    record = [record_line(path, data) for path, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel_path = f"{out_dir}/{NAME}-{VERSION}-py3-none-any.whl"
    with zipfile.ZipFile(wheel_path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0)), data)
    print(wheel_path)


if __name__ == "__main__":
    main()
